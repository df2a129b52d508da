#include "analysis/SetStream.h"

#include <algorithm>

void SetStream::put(std::uint64_t value)
{
    while (value >= 0x80) {
        m_bytes.push_back(quint8(value | 0x80));
        value >>= 7;
    }
    m_bytes.push_back(quint8(value));
}

void SetStream::append(const quint32 *prefix, std::size_t prefixSize, const quint32 *rest,
                       std::size_t restSize)
{
    auto at = [&](std::size_t i) { return i < prefixSize ? prefix[i] : rest[i - prefixSize]; };
    const std::size_t n = prefixSize + restSize;
    std::size_t shared = 0;
    while (shared < n && shared < m_last.size() && m_last[shared] == at(shared))
        ++shared;
    put(shared);
    put(n - shared);
    m_last.resize(n);
    for (std::size_t i = shared; i < n; ++i) {
        m_last[i] = at(i);
        put(m_last[i]);
    }
    ++m_sets;
    m_literals += n;
}

void SetStream::finish()
{
    m_bytes.shrink_to_fit();
    std::vector<quint32>().swap(m_last);
}

bool SetStream::Reader::next()
{
    const std::vector<quint8> &bytes = m_stream->m_bytes;
    if (m_at >= bytes.size())
        return false;
    auto get = [&] {
        std::uint64_t value = 0;
        unsigned shift = 0;
        quint8 byte;
        do {
            byte = bytes[m_at++];
            value |= std::uint64_t(byte & 0x7f) << shift;
            shift += 7;
        } while (byte & 0x80);
        return value;
    };
    const std::size_t shared = std::size_t(get());
    const std::size_t more = std::size_t(get());
    m_set.resize(shared);
    for (std::size_t i = 0; i < more; ++i)
        m_set.push_back(quint32(get()));
    return true;
}
