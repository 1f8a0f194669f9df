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
