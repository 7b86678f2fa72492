#pragma once
// Building blocks shared by the module descriptions: the document header,
// feature and helper nodes, register nodes, the list-selection formulas and
// the persistence and register-streaming commands that every module has.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/modules/RegisterDesc.h"
#include "product/GenApiXmlWriter.h"

namespace GenTLCore::Virel {

// Short names the description writers use for a node's name space,
// visibility, access and caching.
namespace DescriptionShorthand {
inline constexpr bool S = true;   // NameSpace Standard
inline constexpr bool C = false;  // NameSpace Custom
inline constexpr auto B = GenApiVisibility::Beginner;
inline constexpr auto E = GenApiVisibility::Expert;
inline constexpr auto G = GenApiVisibility::Guru;
inline constexpr auto I = GenApiVisibility::Invisible;
inline constexpr auto RO = GenApiAccess::RO;
inline constexpr auto WO = GenApiAccess::WO;
inline constexpr auto RW = GenApiAccess::RW;
inline constexpr auto NoCache = GenApiCaching::NoCache;
}  // namespace DescriptionShorthand

// Shared by the five module descriptions.
inline constexpr char kDescriptionProductGuid[] = "6b2e0f4a-91c7-4d35-a8e2-3c5f17d90b64";

GenApiDocument DescriptionDocument(const char* versionGuid);

// A feature of the category tree: tool tip, description (the tool tip,
// followed by `moreDescription` when given) and display name.
GenApiNode FeatureNode(const std::string& name, bool standard, GenApiVisibility visibility, const std::string& toolTip,
                       const std::string& displayName, const std::string& moreDescription = {});
// The root category (Standard, Beginner, no texts).
GenApiNode RootNode();
// A node outside the category tree: Invisible, no texts.
GenApiNode HiddenNode(const std::string& name, bool standard);
GenApiNode WithAccess(GenApiNode node, GenApiAccess access);
// A port node: Invisible, `text` as tool tip and description, and the
// event whose data it carries when `eventId` is given.
GenApiPort PortNode(const std::string& name, bool standard, const std::string& text, const std::string& eventId = {});
// A category of the tree over `features`: read-only.
GenApiCategory CategoryNode(GenApiNode node, std::vector<std::string> features);
// An enumeration entry with its texts (the description is the tool tip).
GenApiEnumEntry EntryNode(const std::string& name, int64_t value, const std::string& toolTip,
                          const std::string& displayName, bool standard = true);
// An entry of a device access status: tool tip `text` and a period,
// description `text` alone.
GenApiEnumEntry AccessStatusEntry(const std::string& name, int64_t value, const std::string& text,
                                  const std::string& displayName);
GenApiNode WithAvailable(GenApiNode node, const std::string& pIsAvailable);

// A 4-byte (or `length`-byte) little-endian integer register node, Invisible
// and without texts.
GenApiIntReg IntRegNode(const std::string& name, bool standard, uint64_t address, GenApiAccess access,
                        const std::string& port, GenApiSign sign = GenApiSign::Unsigned,
                        GenApiCaching caching = GenApiCaching::Unset, const std::vector<std::string>& invalidators = {},
                        uint64_t length = 4);
GenApiRegister StringRegNode(const std::string& name, bool standard, uint64_t address, uint64_t length,
                             GenApiAccess access, const std::string& port, GenApiCaching caching = GenApiCaching::Unset,
                             const std::vector<std::string>& invalidators = {});

// Read-only features over a value node, and a read-only constant.
GenApiString ReadOnlyString(GenApiNode node, const std::string& pValue);
GenApiInteger ReadOnlyInteger(GenApiNode node, const std::string& pValue);
GenApiInteger ConstantInteger(GenApiNode node, int64_t value);

// An integer formula over named variables.
GenApiIntSwissKnife FormulaNode(GenApiNode node, std::vector<GenApiSwissKnifeVariable> variables,
                                const std::string& formula);

// A command writing 1 to `pValue`.
GenApiCommand CommandNode(GenApiNode node, const std::string& pValue);

// The selection helpers of a module list (`item` "Interface", "Device",
// "Stream"): Any<item>Exists_Calc, <item>Selector_MaxCalc,
// Selected<item>Valid_Calc and <item>Selector_ValDisp over the count node
// `countNode` (named `countVariable` in the formulas), the selector register
// <item>Selector_Val and the reads-zero register MagicReadZero_Val.
void WriteListSelection(GenApiXmlWriter& writer, const std::string& item, const std::string& countNode,
                        const std::string& countVariable);

// The EventControl category of a module with one event: EventSelector with
// its single entry (value 0) and EventNotification over
// EventNotification_Val; `dataCategory` names the event's data category.
void WriteEventControl(GenApiXmlWriter& writer, const std::string& dataCategory, const std::string& entryName,
                       const std::string& entryToolTip, const std::string& entryDisplayName);

// The four Invisible persistence and register-streaming commands with their
// write-only registers at 0x0E000000 to 0x0E00000C on `port`.
void WritePersistenceCommands(GenApiXmlWriter& writer, const std::string& port);

// The four persistence and register-streaming commands alone, each over the
// register node named after it with "_Val".
void WritePersistenceCommandNodes(GenApiXmlWriter& writer);

// A register node written from the register record that answers it: the
// record gives the address, the length, the access mode and the kind (a
// string record makes a StringReg; an integer record an IntReg, Signed for
// the signed kinds; a float record a FloatReg; a raw record a Register). The
// rest is what only the description says.
struct RegisterNodeSpec {
  std::string name;
  int32_t id = 0;
  GenApiCaching caching = GenApiCaching::Unset;
  std::optional<uint64_t> pollingTime;
  std::vector<std::string> invalidators;
  std::string eventId;
  // A raw record's current length, when another node gives it.
  std::string pLength;
  // The node's own elements when it is a feature (texts, visibility);
  // otherwise an Invisible node without texts.
  std::optional<GenApiNode> feature;
};

RegisterNodeSpec RecordNode(std::string name, int32_t id, std::vector<std::string> invalidators = {},
                            GenApiCaching caching = GenApiCaching::Unset,
                            std::optional<uint64_t> pollingTime = std::nullopt);

// The record with `id`, or null.
const RegisterDesc* FindRecord(std::span<const RegisterDesc> records, int32_t id);

// Writes the node of `spec` on `port`, Standard for the framework's ids
// and Custom for the product's unless `spec.feature` says otherwise; false
// (nothing written) when no record has the id.
bool WriteRecordNode(GenApiXmlWriter& writer, const RegisterNodeSpec& spec, std::span<const RegisterDesc> records,
                     const std::string& port);

// Writes every spec's node; the number written.
size_t WriteRecordNodes(GenApiXmlWriter& writer, std::span<const RegisterNodeSpec> specs,
                        std::span<const RegisterDesc> records, const std::string& port);

}  // namespace GenTLCore::Virel
