#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sensor-emulator/EmuTcpServer.h"

// The sensor's own container stream as the firmware frames it, written here
// independently of the SDK's decoder so that each checks the other.
//
// Container: the 4 bytes of its id (little-endian; a base container's id is
// 0x0410FFFF), a 32-bit little-endian length of the whole container, the
// payload and, optionally, a CRC-32C trailer over every byte before it
// (start 0xFFFFFFFF, no final inversion). A base container's payload is a
// run of nested containers: id, length (8 header bytes included), data.
namespace EmuOwnFraming {

inline constexpr uint32_t kBaseContainerId = 0x0410FFFF;

// CRC-32C register after the bytes, continued from crc (bit by bit).
uint32_t Crc32c(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu);

// A nested container: 8-byte header and the data.
std::vector<uint8_t> Nested(uint32_t id, const std::vector<uint8_t>& data);
std::vector<uint8_t> Nested(uint32_t id, const std::string& text);

// A top-level container of the given id around payload (for a base
// container: nested containers back to back).
std::vector<uint8_t> Container(uint32_t id, const std::vector<uint8_t>& payload, bool trailer);

// A base container holding the given nested containers.
std::vector<uint8_t> BaseContainer(const std::vector<std::vector<uint8_t>>& nested, bool trailer);

// Appends bytes to out.
void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes);

// A control-port handler that answers every command (bytes up to a carriage
// return) with one base container holding one nested container of answerId
// whose data is the command text without the carriage return.
EmuTcpServer::ReceiveHandler MakeCommandEchoHandler(uint32_t answerId, bool trailer);

}  // namespace EmuOwnFraming
