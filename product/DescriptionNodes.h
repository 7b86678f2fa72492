#pragma once
// Building blocks shared by the module descriptions: the document header,
// feature and helper nodes, register nodes, the list-selection formulas and
// the persistence and register-streaming commands that every module has.

#include <cstdint>
#include <string>
#include <vector>

#include "product/GenApiXmlWriter.h"

namespace GenTLCore::Virel {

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

// The four Invisible persistence and register-streaming commands with their
// write-only registers at 0x0E000000 to 0x0E00000C on `port`.
void WritePersistenceCommands(GenApiXmlWriter& writer, const std::string& port);

}  // namespace GenTLCore::Virel
