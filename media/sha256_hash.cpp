/*
 * Computes SHA-256 over data that arrives in pieces of whatever size. Update gathers bytes into
 * 64-byte blocks and passes them to the compression function picked in the constructor; Finish
 * sends the padding through Update as well and then reads the digest out of the state. Both
 * compression functions take and leave the state as the words a to h in order, so they are
 * interchangeable. The processor is asked for its SHA instructions at run time, and the portable
 * code serves where they are missing.
 */
#include "media/sha256_hash.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
// This only says that the compiler can build the SHA code; whether the processor can run it is
// decided by HasShaInstructions.
#define SEQUELLE_SHA_INSTRUCTIONS 1
#endif

// FIPS 180-4. The portable rounds are the textbook ones; the x86 ones use the SHA extensions
// (sha256rnds2, sha256msg1, sha256msg2), which keep the state as ABEF and CDGH.

namespace sequelle {
namespace {

// Both compression functions read this table, one word per round or four at a time, so its order
// is the round order.
constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value.
constexpr std::uint32_t Rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The message schedule kept as a ring of 16 words, the rounds unrolled: about as fast as
// libavutil's C code.
void CompressPortable(std::uint32_t* state, const std::uint8_t* data, std::size_t blocks) {
  // Zero blocks leave the state as it was; Update relies on this when it has less than a block to
  // pass on.
  for (; blocks > 0; --blocks, data += 64) {
    std::uint32_t w[16];
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
      if (i < 16) {
        // Message words are big-endian. The casts come before the shifts because a byte promoted
        // to int could be shifted into the sign bit.
        w[i] = static_cast<std::uint32_t>(data[4 * i]) << 24 | static_cast<std::uint32_t>(data[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(data[4 * i + 2]) << 8 | data[4 * i + 3];
      } else {
        const std::uint32_t w15 = w[(i - 15) & 15];
        const std::uint32_t w2 = w[(i - 2) & 15];
        const std::uint32_t s0 = Rotate(w15, 7) ^ Rotate(w15, 18) ^ (w15 >> 3);
        const std::uint32_t s1 = Rotate(w2, 17) ^ Rotate(w2, 19) ^ (w2 >> 10);
        // The slot still holds the word of 16 rounds ago, so += supplies that term. For i = 16,
        // w[0] gains s0 of w[1], w[9] and s1 of w[14].
        w[i & 15] += s0 + w[(i - 7) & 15] + s1;
      }
      // The last bracket takes each bit from f where e has a 1 and from g where it has a 0,
      // without needing the complement of e.
      const std::uint32_t t1 =
          h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + (g ^ (e & (f ^ g))) + kRound[i] + w[i & 15];
      const std::uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) | (c & (a | b)));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#ifdef SEQUELLE_SHA_INSTRUCTIONS
__attribute__((target("sha,sse4.1"))) void CompressWithShaInstructions(std::uint32_t* state, const std::uint8_t* data,
                                                                       std::size_t blocks) {
  // Reverses the bytes inside each 32-bit word, as the message is big-endian and the lanes are
  // little-endian.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The vector names list the words from the highest lane down. Memory order a, b, c, d therefore
  // loads as DCBA, and these four steps regroup the state into the ABEF and CDGH that the round
  // instruction expects.
  const __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i message[4];
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
      __m128i& words = message[group % 4];  // holds the words of group - 4 until replaced
      if (group < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * group)), byteSwap);
      } else {
        const __m128i& previous = message[(group + 3) % 4];
        // For group 4 this makes words 16 to 19: words 0 to 3 plus s0 of words 1 to 4, then words
        // 9 to 12 cut out of two neighbouring vectors, and last s1, which for words 18 and 19
        // depends on the new words 16 and 17.
        __m128i next = _mm_sha256msg1_epu32(words, message[(group + 1) % 4]);
        next = _mm_add_epi32(next, _mm_alignr_epi8(previous, message[(group + 2) % 4], 4));
        words = _mm_sha256msg2_epu32(next, previous);
      }
      __m128i rounds = _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * group)));
      // Each call runs two rounds and returns the new ABEF, while the old ABEF becomes the new
      // CDGH. The variables thus swap roles after the first call and are back in their own after
      // the second.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, rounds);
      // The round instruction reads only the two low lanes, so the upper two sums are moved down
      // for the second pair of rounds.
      rounds = _mm_shuffle_epi32(rounds, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, rounds);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  // Undoes the regrouping from the start, so that the state is stored as a to h again.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool HasShaInstructions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // SSE4.1 is checked too, because the compression function is compiled for both and uses its
  // blend. A processor that lacks either CPUID leaf counts as having no SHA instructions.
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSE4_1) == 0) return false;
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & bit_SHA) != 0;
}
#endif

using Compress = void (*)(std::uint32_t*, const std::uint8_t*, std::size_t);

Compress ChosenCompress() {
#ifdef SEQUELLE_SHA_INSTRUCTIONS
  // A static local is initialised once, even with several threads, so CPUID is not queried for
  // every hash.
  static const Compress chosen = HasShaInstructions() ? CompressWithShaInstructions : CompressPortable;
  return chosen;
#else
  return CompressPortable;
#endif
}

}  // namespace

Sha256::Sha256() : Sha256(false) {}

Sha256::Sha256(bool portable)
    : compress_(portable ? CompressPortable : ChosenCompress()), state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                                                        0xa54ff53a, 0x510e527f, 0x9b05688c,
                                                                        0x1f83d9ab, 0x5be0cd19} {}

// Between calls fewer than 64 bytes are pending. Given 100 bytes and then 50, the first call
// compresses one block and keeps 36; the second adds 28 to complete a block and keeps the other
// 22.
void Sha256::Update(std::string_view bytes) {
  const Compress compress = compress_;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t length = bytes.size();
  totalLength_ += length;
  if (pendingLength_ > 0) {
    const std::size_t taken = std::min(length, pending_.size() - pendingLength_);
    std::memcpy(pending_.data() + pendingLength_, data, taken);
    pendingLength_ += taken;
    data += taken;
    length -= taken;
    // The block is still short and the input used up; going on would overwrite the pending bytes.
    if (pendingLength_ < pending_.size()) return;
    compress(state_.data(), pending_.data(), 1);
    pendingLength_ = 0;
  }
  // Whole blocks are compressed straight from the caller's memory; only the remainder is copied.
  compress(state_.data(), data, length / 64);
  pendingLength_ = length % 64;
  std::memcpy(pending_.data(), data + length - pendingLength_, pendingLength_);
}

Sha256Digest Sha256::Finish() {
  // Taken before the padding goes through Update, which adds to totalLength_.
  const std::uint64_t bits = totalLength_ * 8;
  std::array<std::uint8_t, 72> tail{};
  tail[0] = 0x80;
  // The 0x80 byte and the zeros must end 8 bytes short of a block. With 55 bytes pending, 1 byte
  // of padding fits; with 56 it takes 64 and a second block, and with the length that fills all 72
  // bytes of `tail`.
  const std::size_t padding = (pendingLength_ < 56 ? 56 : 120) - pendingLength_;
  for (int i = 0; i < 8; ++i) tail[padding + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  Update(std::string_view(reinterpret_cast<const char*>(tail.data()), padding + 8));
  Sha256Digest digest;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(state_[i] >> (24 - 8 * j));
  }
  return digest;
}

Sha256Digest HashSha256(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Finish();
}

// False as well where the SHA code was not compiled in, since ChosenCompress then returns the
// portable function.
bool Sha256UsesProcessorInstructions() { return ChosenCompress() != CompressPortable; }

Sha256Digest HashSha256Portably(std::string_view bytes) {
  Sha256 hash(true);
  hash.Update(bytes);
  return hash.Finish();
}

std::string Sha256Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    // High half first, so 0xe3 becomes "e3".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace sequelle
