// CRC-16/CCITT-FALSE with a 256-entry table.
#include "common/crc16.h"

#include <array>

namespace {

// The caller's variable holds the whole running state: Crc16Init first, then Crc16Update for each
// byte in order, using a table built at compile time.
constexpr uint16_t kPolynomial = 0x1021;

constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; i++) {
        unsigned value = i << 8;
        // Bits pushed past bit 15 do no harm: the test reads bit 15 alone and the cast drops them.
        for (int bit = 0; bit < 8; bit++)
            value = (value & 0x8000) ? (value << 1) ^ kPolynomial : value << 1;
        table[i] = static_cast<uint16_t>(value);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

void Crc16Init(uint16_t& crc) {
    crc = 0xFFFF;
}

void Crc16Update(uint16_t& crc, uint8_t byte) {
    crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ byte) & 0xFF]);
}

uint16_t Crc16Value(uint16_t crc) {
    return crc;
}
