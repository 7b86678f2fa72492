#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "sdk/stream/GenDCChunk.h"
#include "sdk/stream/GenDCComponent.h"
#include "sdk/stream/GenDCPart.h"
#include "sdk/stream/GenDCParseBudget.h"
#include "sdk/stream/GenDCPartKinds.h"

// Read-only, copy-free access to one received GenDC container. SetData checks
// the container header and makes a view of every component, each with the
// views of its parts and each chunk part with its chunks. The views are shared
// pointers into the bytes: with the copy flag clear they stay valid while the
// caller's bytes do; with it set, until the next SetData or the container's
// destruction.
//
// Handlers registered by component Format or TypeId, part Format and chunk id
// persist across SetData calls; Dispatch calls them for the last container.
//
// Nothing is locked: one thread at a time uses a container. Made views never
// change and may be read from several threads.
class GenDCContainer {
 public:
  using DataHandler = std::function<void(const uint8_t* data, uint64_t size)>;
  using PartHandler = std::function<void(std::shared_ptr<GenDCPart>)>;
  using ComponentHandler = std::function<void(std::shared_ptr<GenDCComponent>)>;
  using ChunkPartHandler = std::function<void(std::shared_ptr<GenDCPartChunk>)>;
  using XmlPartHandler = std::function<void(std::shared_ptr<GenDCPartXml>)>;

  GenDCContainer() = default;
  GenDCContainer(const GenDCContainer&) = delete;
  GenDCContainer& operator=(const GenDCContainer&) = delete;

  // True when the header and every component parsed. On a header failure the
  // container holds no components, Id 0 and version 0.0.0; after a valid
  // header it keeps the Id, the version and every component that parsed.
  bool SetData(const void* data, uint64_t count, bool copy);

  uint64_t GetId() const { return id_; }
  uint8_t GetVersionMajor() const { return versionMajor_; }
  uint8_t GetVersionMinor() const { return versionMinor_; }
  uint8_t GetVersionSubMinor() const { return versionSubMinor_; }

  std::vector<std::shared_ptr<GenDCComponent>> GetComponents() const { return components_; }
  std::shared_ptr<GenDCComponent> FindComponentByFormat(uint32_t format) const;
  std::shared_ptr<GenDCComponent> FindComponentByTypeId(uint64_t typeId) const;
  // Searches only the first component of componentFormat.
  std::shared_ptr<GenDCPart> FindComponentPart(uint32_t componentFormat, uint32_t partFormat) const;
  std::shared_ptr<GenDCPart> FindPart(uint32_t format) const { return FindComponentPart(format, format); }
  std::shared_ptr<GenDCPart1D> FindComponentPart1D(uint32_t componentFormat, uint32_t partFormat) const;
  std::shared_ptr<GenDCPart1D> FindPart1D(uint32_t format) const { return FindComponentPart1D(format, format); }
  std::shared_ptr<GenDCPart2D> FindComponentPart2D(uint32_t componentFormat, uint32_t partFormat) const;
  std::shared_ptr<GenDCPart2D> FindPart2D(uint32_t format) const { return FindComponentPart2D(format, format); }
  std::shared_ptr<GenDCPart2D_H264> FindComponentPartH264(uint32_t componentFormat, uint32_t partFormat) const;
  std::shared_ptr<GenDCPart2D_H264> FindPartH264(uint32_t format) const {
    return FindComponentPartH264(format, format);
  }
  // Chunks of the chunk parts of metadata components (TypeId exactly 0x8001),
  // in component, part and walk order.
  std::shared_ptr<GenDCChunk> FindChunk(uint32_t chunkId) const;
  std::vector<std::shared_ptr<GenDCChunk>> GetChunks() const;
  // The work of the last parse: parts and chunks listed, offsets read.
  const GenDCParseBudget& GetParseWork() const { return lastParse_; }

  // Handler registry: every operation gives true. Set replaces the handler of
  // a key; Remove of an absent key does nothing.
  bool SetPartDataHandler(uint32_t partFormat, DataHandler handler);
  bool RemovePartDataHandler(uint32_t partFormat);
  bool SetChunkDataHandler(uint32_t chunkId, DataHandler handler);
  bool RemoveChunkDataHandler(uint32_t chunkId);
  bool SetPartHandler(uint32_t partFormat, PartHandler handler);
  bool RemovePartHandler(uint32_t partFormat);
  bool SetComponentHandler(uint32_t componentFormat, ComponentHandler handler);
  bool RemoveComponentHandler(uint32_t componentFormat);
  // The key is widened with its sign: -1 serves TypeId 0xFFFFFFFFFFFFFFFF.
  bool SetComponentTypeHandler(int32_t typeId, ComponentHandler handler);
  bool RemoveComponentTypeHandler(int32_t typeId);
  bool SetChunkPartHandler(ChunkPartHandler handler);
  bool ClearChunkPartHandler();
  bool SetXmlPartHandler(XmlPartHandler handler);
  bool ClearXmlPartHandler();

  // For each component in order: its Format handler, its TypeId handler, then
  // per part its part-data and part handlers and, in metadata components, the
  // chunk-part handler followed by the chunk-data handlers in chunk list order
  // (or the XML-part handler). A stored empty function object raises
  // std::bad_function_call; handler exceptions pass through.
  bool Dispatch();

 private:
  bool Parse(const uint8_t* data, uint64_t length);

  std::map<uint32_t, DataHandler> partDataHandlers_;
  std::map<uint32_t, DataHandler> chunkDataHandlers_;
  std::map<uint32_t, PartHandler> partHandlers_;
  std::map<uint32_t, ComponentHandler> componentHandlers_;
  std::map<int64_t, ComponentHandler> componentTypeHandlers_;
  ChunkPartHandler chunkPartHandler_;
  XmlPartHandler xmlPartHandler_;

  std::vector<uint8_t> ownBytes_;
  std::vector<std::shared_ptr<GenDCComponent>> components_;
  uint64_t id_ = 0;
  uint8_t versionMajor_ = 0;
  uint8_t versionMinor_ = 0;
  uint8_t versionSubMinor_ = 0;
  GenDCParseBudget lastParse_;
};
