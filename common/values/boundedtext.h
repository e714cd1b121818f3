// Text values of fixed capacity. Storing a longer value keeps its first
// characters; text is compared byte by byte, exactly and case-sensitively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

template <std::size_t Capacity>
struct BoundedText {
    static_assert(Capacity >= 1 && Capacity <= 255);
    static constexpr std::size_t capacity = Capacity;

    uint8_t length = 0;
    char chars[Capacity] = {};

    std::string_view view() const { return std::string_view(chars, length); }
    bool empty() const { return length == 0; }
    bool operator==(std::string_view other) const { return view() == other; }
};

using Text4 = BoundedText<4>;
using Text13 = BoundedText<13>;
using Text30 = BoundedText<30>;
using Text255 = BoundedText<255>;

// target := value, cut to the capacity.
template <std::size_t N>
void setText(BoundedText<N>& target, std::string_view value) {
    std::size_t n = value.size() < N ? value.size() : N;
    std::memmove(target.chars, value.data(), n);
    target.length = static_cast<uint8_t>(n);
}

template <std::size_t N>
BoundedText<N> makeText(std::string_view value) {
    BoundedText<N> t;
    setText(t, value);
    return t;
}

// target := target + value, cut to the capacity.
template <std::size_t N>
void appendText(BoundedText<N>& target, std::string_view value) {
    std::size_t room = N - target.length;
    std::size_t n = value.size() < room ? value.size() : room;
    std::memcpy(target.chars + target.length, value.data(), n);
    target.length = static_cast<uint8_t>(target.length + n);
}

// True when needle stands in haystack as a contiguous substring. Empty text
// occurs in nothing.
inline bool occursIn(std::string_view needle, std::string_view haystack) {
    if (needle.empty() || needle.size() > haystack.size()) return false;
    return haystack.find(needle) != std::string_view::npos;
}
