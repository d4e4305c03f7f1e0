#include "platform/ffmpeg/bt709_rows.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVIA_BT709_AVX2 1
#endif

namespace orvia::ffmpeg::bt709 {
namespace {

constexpr int shift = 15;
constexpr double kr = 0.2126;
constexpr double kb = 0.0722;
constexpr double kg = 1 - kr - kb;

constexpr std::int16_t coefficient(double value) {
    return static_cast<std::int16_t>(value * (1 << shift) + (value < 0 ? -0.5 : 0.5));
}

// Luma: 16 + 219 * (kr R + kg G + kb B), with R, G, B of 0...1.
constexpr std::int16_t yR = coefficient(kr * 219 / 255);
constexpr std::int16_t yG = coefficient(kg * 219 / 255);
constexpr std::int16_t yB = coefficient(kb * 219 / 255);
// Chroma: 128 + 224 * (B - luma) / (2 (1 - kb)) and 128 + 224 * (R - luma) / (2 (1 - kr)).
constexpr std::int16_t uR = coefficient(-kr / (2 * (1 - kb)) * 224 / 255);
constexpr std::int16_t uG = coefficient(-kg / (2 * (1 - kb)) * 224 / 255);
constexpr std::int16_t uB = coefficient((1 - kb) / (2 * (1 - kb)) * 224 / 255);
constexpr std::int16_t vR = coefficient((1 - kr) / (2 * (1 - kr)) * 224 / 255);
constexpr std::int16_t vG = coefficient(-kg / (2 * (1 - kr)) * 224 / 255);
constexpr std::int16_t vB = coefficient(-kb / (2 * (1 - kr)) * 224 / 255);

// Offsets with rounding; chroma sums four pixels, two more bits.
constexpr std::int32_t lumaOffset = (16 << shift) + (1 << (shift - 1));
constexpr std::int32_t chromaOffset = (128 << (shift + 2)) + (1 << (shift + 1));

// The same arithmetic one pixel (pair) at a time, for the end of a row.
void convertTail(const std::uint8_t* top, const std::uint8_t* bottom, int from, int width, std::uint8_t* lumaTop,
                 std::uint8_t* lumaBottom, std::uint8_t* u, std::uint8_t* v) {
    const auto luma = [](const std::uint8_t* p) {
        return static_cast<std::uint8_t>((yB * p[0] + yG * p[1] + yR * p[2] + lumaOffset) >> shift);
    };
    for (int x = from; x < width; x += 2) {
        const std::uint8_t* a = top + 4 * x;
        const std::uint8_t* b = bottom + 4 * x;
        lumaTop[x] = luma(a);
        lumaTop[x + 1] = luma(a + 4);
        lumaBottom[x] = luma(b);
        lumaBottom[x + 1] = luma(b + 4);
        const int blue = a[0] + a[4] + b[0] + b[4];
        const int green = a[1] + a[5] + b[1] + b[5];
        const int red = a[2] + a[6] + b[2] + b[6];
        u[x / 2] = static_cast<std::uint8_t>((uB * blue + uG * green + uR * red + chromaOffset) >> (shift + 2));
        v[x / 2] = static_cast<std::uint8_t>((vB * blue + vG * green + vR * red + chromaOffset) >> (shift + 2));
    }
}

#ifdef ORVIA_BT709_AVX2

// Eight pixels (32 bytes) to their eight weighted sums B cB + G cG + R cR, in
// pixel order. `weights` holds cB, cG, cR, 0 for each pixel.
__attribute__((target("avx2"))) inline __m256i weigh(__m256i pixels, __m256i weights) {
    const __m256i zero = _mm256_setzero_si256();
    // Within each 128-bit half: pixels 0 and 1, then 2 and 3 of that half.
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), weights);
    const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), weights);
    return _mm256_hadd_epi32(low, high);
}

// Packing works within 128-bit halves; this puts 32-bit groups back in order.
__attribute__((target("avx2"))) inline __m256i inOrder(__m256i packed) {
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Luma of 32 pixels.
__attribute__((target("avx2"))) inline void storeLuma(const __m256i* pixels, std::uint8_t* out) {
    const __m256i weights = _mm256_setr_epi16(yB, yG, yR, 0, yB, yG, yR, 0, yB, yG, yR, 0, yB, yG, yR, 0);
    const __m256i offset = _mm256_set1_epi32(lumaOffset);
    __m256i sums[4];
    for (int i = 0; i < 4; ++i) sums[i] = _mm256_srai_epi32(_mm256_add_epi32(weigh(pixels[i], weights), offset), shift);
    const __m256i words01 = _mm256_packs_epi32(sums[0], sums[1]);
    const __m256i words23 = _mm256_packs_epi32(sums[2], sums[3]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), inOrder(_mm256_packus_epi16(words01, words23)));
}

// Sixteen chroma samples of 32 pixel columns of two rows, as 16-bit words in
// order.
__attribute__((target("avx2"))) inline __m256i chroma(const __m256i* top, const __m256i* bottom, __m256i weights) {
    const __m256i offset = _mm256_set1_epi32(chromaOffset);
    __m256i columns[4];  // both rows added, per pixel column
    for (int i = 0; i < 4; ++i) columns[i] = _mm256_add_epi32(weigh(top[i], weights), weigh(bottom[i], weights));
    __m256i blocks[2];  // neighbouring columns added: one sum per 2 x 2 block
    for (int i = 0; i < 2; ++i)
        blocks[i] = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_hadd_epi32(columns[2 * i], columns[2 * i + 1]), offset), shift + 2);
    return inOrder(_mm256_packs_epi32(blocks[0], blocks[1]));
}

__attribute__((target("avx2"))) void convertRowPairAvx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                                        int width, std::uint8_t* lumaTop,
                                                        std::uint8_t* lumaBottom, std::uint8_t* u,
                                                        std::uint8_t* v) {
    const __m256i uWeights = _mm256_setr_epi16(uB, uG, uR, 0, uB, uG, uR, 0, uB, uG, uR, 0, uB, uG, uR, 0);
    const __m256i vWeights = _mm256_setr_epi16(vB, vG, vR, 0, vB, vG, vR, 0, vB, vG, vR, 0, vB, vG, vR, 0);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i a[4];
        __m256i b[4];
        for (int i = 0; i < 4; ++i) {
            a[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 4 * x + 32 * i));
            b[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 4 * x + 32 * i));
        }
        storeLuma(a, lumaTop + x);
        storeLuma(b, lumaBottom + x);
        // U then V, each 16 bytes: [U 0-7, V 0-7 | U 8-15, V 8-15] put in order.
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(chroma(a, b, uWeights), chroma(a, b, vWeights)), 0xd8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), _mm256_castsi256_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), _mm256_extracti128_si256(bytes, 1));
    }
    convertTail(top, bottom, x, width, lumaTop, lumaBottom, u, v);
}

#endif

}  // namespace

bool available() {
#ifdef ORVIA_BT709_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

void convertRowPair(const std::uint8_t* top, std::size_t bytesPerRow, int width, std::uint8_t* lumaTop,
                    std::uint8_t* lumaBottom, std::uint8_t* u, std::uint8_t* v) {
#ifdef ORVIA_BT709_AVX2
    if (available()) {
        convertRowPairAvx2(top, top + bytesPerRow, width, lumaTop, lumaBottom, u, v);
        return;
    }
#endif
    convertTail(top, top + bytesPerRow, 0, width, lumaTop, lumaBottom, u, v);
}

}  // namespace orvia::ffmpeg::bt709
