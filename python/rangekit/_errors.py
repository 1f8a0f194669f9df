"""The exceptions rangekit raises for what it meets in the data."""

from typing import Any


class StreamError(ValueError):
    """The bytes are no stream of this coder: no encoder of it can have written them.

    Raised by decode(), Decoder.target() and trace(decode=True). A trace
    keeps the rows up to the point of refusal in the exception's ``trace``.
    """

    trace: Any = None  # a rangekit.Trace, from trace()


class OutputLimitError(Exception):
    """Decoding would write more than max_output bytes.

    ``partial`` holds the first max_output bytes of the output, ``limit`` the
    limit itself.
    """

    def __init__(self, message: str, partial: bytes = b"", limit: int = 0) -> None:
        super().__init__(message)
        self.partial = partial
        self.limit = limit


class FileError(ValueError):
    """The bytes are no intact .rk file: damaged, truncated, extended, or another format.

    Raised by decompress(). The message says what is wrong; ``fault`` names
    the kind: "empty", "not_rk", "version", "header", "coder", "block_size",
    "truncated", "frame_length", "frame_check", "stream", "end",
    "content_check" or "trailing_data".
    """

    def __init__(self, message: str, fault: str = "") -> None:
        super().__init__(message)
        self.fault = fault
