/*
 * Frames the sensor's own container stream into byte vectors. Nested wraps data in an 8-byte id
 * and length header. Container puts the same header around a payload, with an optional CRC-32C
 * trailer. BaseContainer concatenates nested containers into a base container's payload.
 * MakeCommandEchoHandler uses these to answer each command on a control port, a command being the
 * bytes up to a carriage return.
 */
#include "tools/sensor-emulator/EmuOwnFraming.h"

#include <memory>

namespace EmuOwnFraming {

namespace {
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

uint32_t Crc32c(const uint8_t* data, size_t size, uint32_t crc)
{
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return crc;
}

std::vector<uint8_t> Nested(uint32_t id, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    out.reserve(8 + data.size());
    PutU32(out, id);
    // The length counts the 8 header bytes, so empty data gives a length of 8.
    PutU32(out, static_cast<uint32_t>(8 + data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> Nested(uint32_t id, const std::string& text)
{
    return Nested(id, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> Container(uint32_t id, const std::vector<uint8_t>& payload, bool trailer)
{
    std::vector<uint8_t> out;
    // The length is fixed before anything is written and includes the 4 trailer bytes. The CRC is
    // then taken over the id, the length field and the payload.
    const size_t length = 8 + payload.size() + (trailer ? 4 : 0);
    out.reserve(length);
    PutU32(out, id);
    PutU32(out, static_cast<uint32_t>(length));
    out.insert(out.end(), payload.begin(), payload.end());
    if (trailer)
        PutU32(out, Crc32c(out.data(), out.size()));
    return out;
}

std::vector<uint8_t> BaseContainer(const std::vector<std::vector<uint8_t>>& nested, bool trailer)
{
    std::vector<uint8_t> payload;
    for (const auto& n : nested)
        Append(payload, n);
    return Container(kBaseContainerId, payload, trailer);
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

EmuTcpServer::ReceiveHandler MakeCommandEchoHandler(uint32_t answerId, bool trailer)
{
    // The handler runs on the server thread only; the partial command
    // survives between calls.
    auto pending = std::make_shared<std::string>();
    // The partial command sits behind a shared_ptr, so copies of the handler share one buffer.
    // Every byte but a carriage return is kept, line feeds included. A lone carriage return is
    // answered with empty data, and several commands in one call append several containers to
    // reply.
    return [pending, answerId, trailer](const uint8_t* data, size_t size, std::vector<uint8_t>& reply) {
        for (size_t i = 0; i < size; ++i) {
            if (data[i] != '\r') {
                pending->push_back(static_cast<char>(data[i]));
                continue;
            }
            Append(reply, BaseContainer({Nested(answerId, *pending)}, trailer));
            pending->clear();
        }
    };
}

}  // namespace EmuOwnFraming
