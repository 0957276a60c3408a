#pragma once
// A small framing for the parser's tests, bench and fuzz target: start byte
// 0x99, a length byte L (the whole packet), the payload, then two check
// bytes A and B running over the length byte and the payload
// (A += x, B += A, both mod 256).

#include "errors/Errors.h"
#include "serial/Serial.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace testing_framing {

constexpr unsigned char stx = 0x99;
constexpr std::size_t overhead = 4;  // start, length, two check bytes

struct Sums {
    unsigned char a = 0, b = 0;
};

inline Sums sums_of(std::string_view bytes) {
    Sums s;
    for (unsigned char x : bytes) {
        s.a = static_cast<unsigned char>(s.a + x);
        s.b = static_cast<unsigned char>(s.b + s.a);
    }
    return s;
}

class StxFraming : public Serial::Framing {
public:
    std::size_t index_start(std::string_view bytes) const override {
        const void* at = std::memchr(bytes.data(), stx, bytes.size());
        if (!at)
            throw errors::NotFound("stx");
        return static_cast<std::size_t>(static_cast<const char*>(at) - bytes.data());
    }
    std::size_t length(std::string_view bytes, std::size_t start) const override {
        if (bytes.size() - start < 2)
            throw Serial::Not_enough();
        return std::max<std::size_t>(static_cast<unsigned char>(bytes[start + 1]), overhead);
    }
    bool checksum(std::string_view packet) const override {
        const std::size_t l = packet.size();
        Sums s = sums_of(packet.substr(1, l - 3));
        return static_cast<unsigned char>(packet[l - 2]) == s.a && static_cast<unsigned char>(packet[l - 1]) == s.b;
    }
    std::string_view payload(std::string_view packet) const override {
        if (static_cast<unsigned char>(packet[1]) != packet.size() || packet.size() < overhead)
            throw errors::AssertionFailure("payload");
        return packet.substr(2, packet.size() - overhead);
    }
    std::string packet(std::string_view payload) const override {
        std::string p;
        p.push_back(static_cast<char>(stx));
        p.push_back(static_cast<char>(payload.size() + overhead));
        p.append(payload);
        Sums s = sums_of(std::string_view(p).substr(1));
        p.push_back(static_cast<char>(s.a));
        p.push_back(static_cast<char>(s.b));
        return p;
    }
};

}  // namespace testing_framing
