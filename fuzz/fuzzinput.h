// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads a fuzzer's input as a stream of small decisions. Past the end every
// read gives zeros and empty texts, so that any input is a complete program.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool atEnd() const { return m_pos >= m_size; }
    size_t remaining() const { return atEnd() ? 0 : m_size - m_pos; }

    uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    bool flag() { return byte() & 1; }

    uint16_t u16()
    {
        const uint16_t low = byte();
        return uint16_t(low | uint16_t(byte()) << 8);
    }

    uint32_t u32()
    {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8)
            value |= uint32_t(byte()) << shift;
        return value;
    }

    // A number below bound (bound > 0), taking as few bytes as the bound needs.
    uint32_t below(uint32_t bound)
    {
        if (bound <= 0x100)
            return byte() % bound;
        if (bound <= 0x10000)
            return u16() % bound;
        return u32() % bound;
    }

    // A size that is mostly small and sometimes extreme: lengths read from a
    // library or a file are where the faults are.
    uint32_t size32()
    {
        switch (byte() % 8) {
        case 0:
            return 0;
        case 1:
            return u32();
        case 2:
            return 0xffffffffu - byte();
        case 3:
            return 0x7fffffffu - byte() + 0x80u;
        default:
            return byte();
        }
    }

    // Up to maxLength bytes; the length is taken from the input first.
    QByteArray bytes(size_t maxLength)
    {
        size_t length = below(uint32_t(maxLength < 0xffff ? maxLength + 1 : 0x10000));
        if (length > remaining())
            length = remaining();
        QByteArray result(reinterpret_cast<const char *>(m_data + m_pos), int(length));
        m_pos += length;
        return result;
    }

    // The rest of the input.
    QByteArray rest()
    {
        const size_t length = remaining();
        QByteArray result(reinterpret_cast<const char *>(m_data + m_pos), int(length));
        m_pos = m_size;
        return result;
    }

    // A text from UTF-8 bytes or from raw UTF-16 units (lone surrogates
    // included), chosen by the input.
    QString text(size_t maxBytes)
    {
        const bool utf16 = flag();
        const QByteArray raw = bytes(maxBytes);
        return utf16 ? utf16Text(raw) : QString::fromUtf8(raw);
    }

    static QString utf16Text(const QByteArray &raw)
    {
        QString result(raw.size() / 2, Qt::Uninitialized);
        std::memcpy(result.data(), raw.constData(), size_t(result.size()) * 2);
        return result;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Stops the fuzzer with a report when an expectation does not hold.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);         \
            abort();                                                                              \
        }                                                                                         \
    } while (false)
