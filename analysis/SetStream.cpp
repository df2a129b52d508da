#include "analysis/SetStream.h"

#include <algorithm>
#include <cstring>

namespace {

// Blocks hold the stream, each as large as the stream so far within these bounds; a set's
// bytes never span two of them.
constexpr std::size_t kFirstBlockBytes = std::size_t(1) << 12;
constexpr std::size_t kBlockBytes = std::size_t(1) << 20;

std::size_t put(quint8 *out, std::uint64_t value)
{
    std::size_t n = 0;
    while (value >= 0x80) {
        out[n++] = quint8(value | 0x80);
        value >>= 7;
    }
    out[n++] = quint8(value);
    return n;
}

} // namespace

std::size_t SetStream::bytes() const
{
    std::size_t total = m_last.capacity() * sizeof(quint32) + m_scratch.capacity();
    for (const Block &block : m_blocks)
        total += block.capacity;
    return total;
}

void SetStream::append(const quint32 *prefix, std::size_t prefixSize, const quint32 *rest,
                       std::size_t restSize)
{
    auto at = [&](std::size_t i) { return i < prefixSize ? prefix[i] : rest[i - prefixSize]; };
    const std::size_t n = prefixSize + restSize;
    std::size_t shared = 0;
    while (shared < n && shared < m_last.size() && m_last[shared] == at(shared))
        ++shared;
    // At most ten bytes a number: the two counts and the ids after the shared ones.
    m_scratch.resize(10 * (n - shared + 2));
    quint8 *out = m_scratch.data();
    std::size_t used = put(out, shared);
    used += put(out + used, n - shared);
    m_last.resize(n);
    for (std::size_t i = shared; i < n; ++i) {
        m_last[i] = at(i);
        used += put(out + used, m_last[i]);
    }
    if (m_blocks.empty() || m_blocks.back().capacity - m_blocks.back().used < used) {
        std::size_t held = 0;
        for (const Block &block : m_blocks)
            held += block.used;
        const std::size_t capacity =
            std::max(used, std::clamp(held, kFirstBlockBytes, kBlockBytes));
        m_blocks.push_back({std::unique_ptr<quint8[]>(new quint8[capacity]), capacity, 0});
    }
    Block &block = m_blocks.back();
    std::memcpy(block.data.get() + block.used, out, used);
    block.used += used;
    ++m_sets;
    m_literals += n;
}

void SetStream::finish()
{
    if (!m_blocks.empty()) {
        // The last block keeps only what it holds.
        Block &last = m_blocks.back();
        std::unique_ptr<quint8[]> data(new quint8[last.used]);
        std::memcpy(data.get(), last.data.get(), last.used);
        last.data = std::move(data);
        last.capacity = last.used;
    }
    std::vector<quint32>().swap(m_last);
    std::vector<quint8>().swap(m_scratch);
}

bool SetStream::Reader::next()
{
    const std::vector<Block> &blocks = m_stream->m_blocks;
    while (m_block < blocks.size() && m_at >= blocks[m_block].used) {
        ++m_block;
        m_at = 0;
    }
    if (m_block >= blocks.size())
        return false;
    const quint8 *bytes = blocks[m_block].data.get();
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
