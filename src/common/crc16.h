// CRC-16/CCITT-FALSE: polynomial 0x1021, most significant bit first, start 0xFFFF, no final XOR.
#pragma once

#include <cstdint>

void Crc16Init(uint16_t& crc);
void Crc16Update(uint16_t& crc, uint8_t byte);
uint16_t Crc16Value(uint16_t crc);
