// What the registry of methods is made of (coders/registry.hpp): an entry per
// method, a model with a coder, with the traits that the library, the tests
// and the benchmark choose their behaviour by; and a list of entries to run
// over at compile time or look up by name.
//
// Two kinds of entry, one per family of drivers:
//   coder_entry   the tools' adaptive order-0 model with an interval coder,
//                 its record driven symbol by symbol (core/driver.hpp); each
//                 is a tool of its own
//   block_entry   a model built per block with a coder of the whole block
//                 (core/block_driver.hpp): static tables with rANS
// Every entry has name, id, family (the coder's), model (the model's name)
// and tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/block_driver.hpp"
#include "core/channels.hpp"
#include "core/driver.hpp"
#include "models/adaptive_order0.hpp"

namespace rk {

// A name as a template argument: coder_entry<"rc32", ...>.
template <std::size_t N>
struct fixed_name {
    char text[N];
    constexpr fixed_name(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// Id: the coder's number in files that name it (the .rk format). Given once
// and never changed or reused, whatever the coder's place in the registry.
template <fixed_name Name, template <class> class Record, std::uint8_t Id>
struct coder_entry {
    static constexpr std::string_view name = Name.view();
    static constexpr std::uint8_t id = Id;
    static_assert(Id != 0, "id 0 names no coder");
    static constexpr std::string_view family = "interval";
    static constexpr std::string_view model = ADAPTIVE_ORDER0;
    // A tool of its own (build/<name>), writing the bare stream.
    static constexpr bool tool = true;
    template <class Stream>
    using record = Record<Stream>;

private:
    // The record over a channel of the library's, for the traits below: none
    // of them depends on the channel.
    using some_record = Record<memory_source*>;
    static_assert(range_coder<some_record>, "a coder fills in the four operations of the coder contract");

public:

    // The model's counters are halved as soon as their total exceeds this.
    static constexpr std::uint32_t rescale_threshold = some_record::rescale_threshold;
    // Halving is part of the coder's ordinary use (a 16-bit model), rather
    // than a guard past a length limit that ordinary inputs never reach.
    static constexpr bool rescales = some_record::length_limit == NO_LENGTH_LIMIT;
    // The longest input coded with the model's counters only growing; past it
    // they are halved at the threshold, so longer inputs still round-trip.
    static constexpr std::uint64_t length_limit = some_record::length_limit;
    static_assert(rescales || length_limit == std::uint64_t{rescale_threshold} - SYMBOLS,
                  "the counters first pass the threshold after this many bytes");
    // The coder may also halve the model before a symbol (must_rescale).
    static constexpr bool halves_early = checks_state<some_record>;
    // Some byte strings are no stream of this coder: decoding them ends with
    // the "bad stream" outcome (exit 6). Otherwise every byte string decodes.
    static constexpr bool may_refuse = some_record::may_refuse;
    // The flush leaves out every trailing byte a decoder supplies past the
    // end (0xFF): an empty input gives an empty stream, and no stream ends
    // with 0xFF.
    static constexpr bool trims_tail = some_record::trims_tail;
};

// A static method: Driver is a block_driver<Model, Coder, BlockSize>.
template <fixed_name Name, class Driver, std::uint8_t Id>
struct block_entry {
    static constexpr std::string_view name = Name.view();
    static constexpr std::uint8_t id = Id;
    static_assert(Id != 0, "id 0 names no method");
    using driver = Driver;
    static constexpr std::string_view family = Driver::coder_type::family;
    static constexpr std::string_view model = Driver::model_type::name;
    static constexpr bool tool = false;
    static constexpr std::uint32_t block_size = Driver::block_size;
    // Every byte string that is no stream of the method is refused.
    static constexpr bool may_refuse = true;
};

template <class E>
concept interval_entry = E::tool && requires { typename E::template record<memory_source*>; };
template <class E>
concept static_entry = requires { typename E::driver; };

template <class... Entries>
struct coder_list {
    static constexpr std::size_t size = sizeof...(Entries);
    static_assert(
        [] {
            const std::uint8_t ids[] = {Entries::id...};
            for (std::size_t i = 0; i < sizeof...(Entries); ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (ids[i] == ids[j]) return false;
            return true;
        }(),
        "each coder has an id of its own");

    // f.template operator()<Entry>() for each entry, in order.
    template <class F>
    static constexpr void for_each(F&& f) {
        (f.template operator()<Entries>(), ...);
    }

    // One of T<Entry> for the entries: what holds an object of a coder
    // chosen at run time (an encoder of one's own model, say).
    template <template <class> class T>
    using variant_of = std::variant<T<Entries>...>;

private:
    template <fixed_name Name, class First, class... Rest>
    struct find_in {
        using type = typename std::conditional_t<First::name == Name.view(), std::type_identity<First>,
                                                 find_in<Name, Rest...>>::type;
    };
    template <fixed_name Name, class Last>
    struct find_in<Name, Last> {
        static_assert(Last::name == Name.view(), "no coder of that name in the registry");
        using type = Last;
    };

public:
    // The entry of the coder `Name`, at compile time.
    template <fixed_name Name>
    using find = typename find_in<Name, Entries...>::type;
};

// Two lists as one, in order.
template <class A, class B>
struct joined;
template <class... A, class... B>
struct joined<coder_list<A...>, coder_list<B...>> {
    using type = coder_list<A..., B...>;
};
template <class A, class B>
using join = typename joined<A, B>::type;

}  // namespace rk
