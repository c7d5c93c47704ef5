#pragma once
// The bits of a header, most significant first, as the codecs' syntax reads
// them; reading past the end gives 0 and marks it.
#include <cstddef>
#include <cstdint>

namespace headers {

class Bits
{
public:
    Bits(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint32_t f(int n)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            if (m_at >= m_size * 8) {
                m_over = true;
                return 0;
            }
            value = value << 1 | ((m_data[m_at / 8] >> (7 - m_at % 8)) & 1);
            ++m_at;
        }
        return value;
    }
    bool flag() { return f(1) != 0; }
    // AV1's variable-length code.
    std::uint32_t uvlc()
    {
        int zeros = 0;
        while (!m_over && !flag())
            if (++zeros >= 32)
                return m_over = true, 0;
        return zeros ? (f(zeros) + (1u << zeros) - 1) : 0;
    }
    bool over() const { return m_over; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size, m_at = 0;
    bool m_over = false;
};
} // namespace headers
