/*
 * Keeps cipher test vectors as hex text and turns them into bytes with Hex. One plaintext and one
 * CBC start vector serve all key sizes, and each table entry adds a key with its expected ECB and
 * CBC output. Pattern makes longer input of any size for tests that need more than the fixed
 * blocks.
 */
#pragma once
// Test data shared by the cipher and stream tests: hex decoding and the
// NIST SP 800-38A example vectors (F.1 ECB, F.2 CBC).

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kestrun::testdata {

// Two characters make one byte: "2b" gives 2 * 16 + 11 = 43. A character that is not a hex digit
// raises std::invalid_argument, but an odd last character is dropped without being looked at.
inline std::vector<std::uint8_t> Hex(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not hex");
    };
    std::vector<std::uint8_t> out;
    // Written as i + 1 < size because size - 1 would wrap around for an empty text.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    }
    return out;
}

// Adjacent literals join into one string of 128 digits: 64 bytes, or four cipher blocks.
inline constexpr std::string_view kSpPlain = "6bc1bee22e409f96e93d7e117393172a"
                                             "ae2d8a571e03ac9c9eb76fac45af8e51"
                                             "30c81c46a35ce411e5fbc1191a0a52ef"
                                             "f69f2445df4f9b17ad2b417be66c3710";
inline constexpr std::string_view kSpCbcIv = "000102030405060708090a0b0c0d0e0f";

// All fields but the name are hex text to be passed through Hex; the views point at string
// literals, which last for the whole program.
struct SpVector {
    const char* name;
    std::string_view key;
    std::string_view ecb;
    std::string_view cbc;
};

// clang-format off
inline const SpVector kSpVectors[] = {
    {"AES-128", "2b7e151628aed2a6abf7158809cf4f3c",
     "3ad77bb40d7a3660a89ecaf32466ef97" "f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed030688" "7b0c785e27e8ad3f8223207104725dd4",
     "7649abac8119b246cee98e9b12e9197d" "5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e22229516" "3ff1caa1681fac09120eca307586e1a7"},
    {"AES-192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "bd334f1d6e45f25ff712a214571fa5cc" "974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e" "9a4b41ba738d6c72fb16691603c18e0e",
     "4f021db243bc633d7178183a9fa071e8" "b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e0" "08b0e27988598881d920a9e64f5615cd"},
    {"AES-256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f3eed1bdb5d2a03c064b5a7e3db181f8" "591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d" "23304b7a39f9f3ff067d8d8f9e24ecc7",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd6" "9cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461" "b2eb05e2c39be9fcda6c19078c6a9d1b"},
};
// clang-format on

// Bytes 0, 7, 14, ... (mod 256): data without a period of 16.
inline std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed = 7)
{
    std::vector<std::uint8_t> out(size);
    // The i / 251 term shifts the sequence by one every 251 bytes, so it does not simply repeat
    // after 256: with seed 7, byte 0 is 0 and byte 256 is 1792 + 1, which is 1 modulo 256.
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * seed + i / 251);
    return out;
}

} // namespace kestrun::testdata
