// Identifiers of every module, port, event and buffer the consumer sees, the
// "local:" URL of module XML documents, the producer's own path, and a few
// small helpers.
#pragma once

#include <cstdint>
#include <string>

namespace GenTLCore {

// Canonical absolute path of the shared object that holds this code; the
// loader's name when it cannot be canonicalised; empty when unknown.
std::string GetProducerPath();
// The part after the last '/' or '\'.
std::string GetFileNameFromPath(const std::string& path);
// Always true: register data is reported little endian.
bool IsLittleEndianHost();

std::string MakeSystemId();
std::string MakeInterfaceId(const std::string& interfaceId);
std::string MakeDeviceId(const std::string& deviceId, const std::string& vendor,
                         const std::string& model);
std::string MakeStreamId(const std::string& streamName, const std::string& streamIndex);
std::string MakeBufferId(const std::string& streamName, const std::string& streamIndex,
                         uint64_t bufferNumber);
std::string MakeRemoteDevicePortId(const std::string& deviceId);
std::string MakeEventId(int32_t eventType);
// "local:" file ";" address ";" length, numbers in lower-case hex.
std::string MakeLocalUrl(const std::string& fileName, const std::string& xml, uint64_t address);

// Direct-probe IDs: marker, key, marker, value ("#ip#10.1.2.3").
bool IsDirectProbeId(const std::string& id);
void SplitDirectProbeId(const std::string& id, std::string& key, std::string& value);

// Lower-cases every byte (taken as unsigned char) in the C locale's sense.
std::string ToLower(const std::string& text);
// Sleeps; negative values sleep 0, values above 4,294,967 are clamped.
void SleepMs(int32_t milliseconds);

}  // namespace GenTLCore
