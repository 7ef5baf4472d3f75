// Byte moves the coders and the text blocks share: a short copy without a library call, and
// runs of 8-byte items swapped between the host's order and the log's big-endian order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Orv {

// Copies n bytes from s to d. A short run (up to 32 bytes, the common case for the texts of
// values and names) is copied in line with two possibly overlapping moves of a fixed size,
// instead of a library call with a length known only at run time. Reads and writes nothing
// outside the n bytes.
inline void copyBytes(void* dst, void const* src, std::size_t n) noexcept {
  auto* d = static_cast<unsigned char*>(dst);
  auto const* s = static_cast<unsigned char const*>(src);
  if (n >= 16 && n <= 32) {
    std::memcpy(d, s, 16);
    std::memcpy(d + n - 16, s + n - 16, 16);
  } else if (n >= 8 && n < 16) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n > 0 && n < 4) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  } else if (n > 32) {
    std::memcpy(d, s, n);
  }
}

namespace ByteOrder {

// Copies `count` 8-byte items from s to d, each turned between the host's order and
// big-endian (the same swap both ways). Neither side needs any alignment. With SSE2 (part of
// every x86-64) two items go through one 16-byte register: the 16-bit words of each 8-byte
// lane are reversed by two word shuffles, then the two bytes of every word are exchanged by
// shifts. An odd last item, and every item without SSE2, is swapped on its own.
inline void copyBig64s(void* dst, void const* src, std::size_t count) noexcept {
  auto* d = static_cast<unsigned char*>(dst);
  auto const* s = static_cast<unsigned char const*>(src);
  if constexpr (std::endian::native == std::endian::little) {
#if defined(__SSE2__)
    for (; count >= 2; count -= 2, d += 16, s += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<__m128i const*>(s));
      x = _mm_shufflelo_epi16(x, 0x1b);
      x = _mm_shufflehi_epi16(x, 0x1b);
      x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), x);
    }
#endif
    for (; count > 0; --count, d += 8, s += 8) {
      std::uint64_t x;
      std::memcpy(&x, s, 8);
      x = __builtin_bswap64(x);
      std::memcpy(d, &x, 8);
    }
  } else {
    std::memcpy(d, s, 8 * count);
  }
}

} // namespace ByteOrder
} // namespace Orv
