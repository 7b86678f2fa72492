#pragma once
// The one discovery procedure behind both module lists: the system's list of
// interfaces and each interface's list of devices. It asks the transport for
// the candidates it offers now, recognises candidates that already have an
// object, creates and activates objects for new ones, deals with objects that
// were not reported again and, on an update, reorders the list so that its
// first part is the published list.
//
// The caller holds the owning module's handle lock. Objects are queried and
// marked under their own locks, always after the owner's.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "api/GenTL.h"
#include "core/TLLogMessage.h"
#include "core/TLSControl.h"
#include "core/modules/CountedPtr.h"

namespace GenTLCore {

// How objects that a run did not find again are treated while they are open:
// interfaces the transport no longer reports are marked unusable even when
// open; an open device is never marked (its connection decides).
enum class MissingOpenObject { MarkUnusable, Keep };

template <class Object, class Tag>
struct DiscoveryHooks {
  using TagList = std::vector<CountedPtr<Tag>>;
  // "interface" or "device": the noun of every log line.
  const char* noun;
  MissingOpenObject missingOpen;
  // Fills the candidate list; a non-zero code ends the run unchanged.
  std::function<GC_ERROR(TagList&)> candidates;
  std::function<bool(Object&, const CountedPtr<Tag>&)> isSame;
  // Lets a recognised object take over the candidate's data (may be empty).
  std::function<void(Object&, const CountedPtr<Tag>&)> refresh;
  std::function<CountedPtr<Object>(const CountedPtr<Tag>&)> create;
  // Whether the object counts as open (may be empty: its open flag): a
  // device still connecting for an open is kept like an open one.
  std::function<bool(Object&)> isOpen;
};

template <class Object, class Tag>
class ModuleDiscovery {
 public:
  using ObjectList = std::vector<CountedPtr<Object>>;
  using TagList = std::vector<CountedPtr<Tag>>;

  // Runs once over `objects` and its published count. Hook codes come back
  // unchanged; a failed creation answers -1021 with the objects added before
  // it left behind the published part. An unexpected exception from a hook
  // ends the run like a failed hook, with -1001 recorded, so that nothing of
  // it reaches the consumer's call.
  static GC_ERROR Run(const DiscoveryHooks<Object, Tag>& hooks, ObjectList& objects, uint32_t& published,
                      bool update) {
    const std::string noun = hooks.noun;
    QTL_LOG("DevDisc", LogLevelInfo) << "Started new " << noun << " discovery procedure"
                                     << (update ? " including" : " without") << " update of the published "
                                     << noun << " list" << std::endl;
    QTL_LOG("DevDisc", LogLevelInfo) << "Asking the discovery engine for updated " << noun << " list"
                                     << std::endl;
    TagList candidates;
    try {
      const GC_ERROR rc = hooks.candidates(candidates);
      if (rc != GC_ERR_SUCCESS) return rc;
    } catch (const std::bad_alloc&) {
      return GC_ERR_OUT_OF_MEMORY;
    } catch (...) {
      return Unexpected(noun, "listing the candidates");
    }

    if (update) {
      QTL_LOG("DevDisc", LogLevelInfo) << "Checking for dead " << noun << " objects to be destroyed"
                                       << std::endl;
      // The published count follows the removals from its part, so that it
      // never exceeds the list even when the run ends early below.
      uint32_t index = 0;
      uint32_t removedPublished = 0;
      objects.erase(std::remove_if(objects.begin(), objects.end(),
                                   [&](const CountedPtr<Object>& o) {
                                     const bool dead = o->IsUnusable() && !IsOpen(hooks, *o);
                                     if (dead && index < published) ++removedPublished;
                                     ++index;
                                     return dead;
                                   }),
                    objects.end());
      published -= removedPublished;
    }

    QTL_LOG("DevDisc", LogLevelInfo) << "Inspecting candidates reported by discovery engine" << std::endl;
    std::set<std::string> found;
    for (const CountedPtr<Tag>& candidate : candidates) {
      if (!candidate) continue;
      try {
        const GC_ERROR rc = Consider(hooks, noun, candidate, objects, found);
        if (rc != GC_ERR_SUCCESS) return rc;
      } catch (const std::bad_alloc&) {
        return GC_ERR_OUT_OF_MEMORY;
      } catch (...) {
        return Unexpected(noun, "handling a candidate");
      }
    }

    QTL_LOG("DevDisc", LogLevelInfo) << "Checking for existing " << noun << " objects that were not rediscovered"
                                     << std::endl;
    ObjectList kept;
    kept.reserve(objects.size());
    for (const CountedPtr<Object>& object : objects) {
      if (found.count(object->GetID()) != 0) {
        object->ClearUnusable();
      } else if (IsOpen(hooks, *object)) {
        if (hooks.missingOpen == MissingOpenObject::MarkUnusable) object->MarkUnusable();
      } else if (update) {
        continue;  // a closed object that is gone: dropped from the list
      } else {
        object->MarkUnusable();
      }
      kept.push_back(object);
    }
    objects.swap(kept);

    if (update) {
      const auto firstMissing = std::stable_partition(
          objects.begin(), objects.end(),
          [&found](const CountedPtr<Object>& o) { return found.count(o->GetID()) != 0; });
      published = static_cast<uint32_t>(firstMissing - objects.begin());
    }
    return GC_ERR_SUCCESS;
  }

 private:
  static bool IsOpen(const DiscoveryHooks<Object, Tag>& hooks, Object& object) {
    return hooks.isOpen ? hooks.isOpen(object) : object.IsOpen();
  }

  static GC_ERROR Consider(const DiscoveryHooks<Object, Tag>& hooks, const std::string& noun,
                           const CountedPtr<Tag>& candidate, ObjectList& objects, std::set<std::string>& found) {
    const std::string tagId = candidate->GetID();
    QTL_LOG("DevDisc", LogLevelInfo) << "Considering candidate tagged as " << tagId << std::endl;
    for (const CountedPtr<Object>& object : objects) {
      if (!hooks.isSame(*object, candidate)) continue;
      const std::string id = object->GetID();
      QTL_LOG("DevDisc", LogLevelInfo) << "The " << noun << " is already in the list as " << id << ", skipping."
                                       << std::endl;
      found.insert(id);
      if (hooks.refresh) hooks.refresh(*object, candidate);
      return GC_ERR_SUCCESS;
    }
    if (tagId.empty()) {
      QTL_LOG("DevDisc", LogLevelError) << (noun == "interface" ? "An " : "A ") << noun
                                        << " could not be added to the list due to missing identity (unique string)."
                                        << std::endl;
      return GC_ERR_SUCCESS;
    }
    CountedPtr<Object> object = hooks.create(candidate);
    if (!object) return GC_ERR_OUT_OF_MEMORY;
    object->Activate();
    objects.push_back(object);
    const std::string id = object->GetID();
    found.insert(id);
    QTL_LOG("DevDisc", LogLevelInfo) << "Added the " << noun << " to the list as " << id << std::endl;
    return GC_ERR_SUCCESS;
  }

  static GC_ERROR Unexpected(const std::string& noun, const char* step) {
    const std::string text = "Internal error: the " + noun + " discovery failed unexpectedly while " + step;
    SetLastError(GC_ERR_ERROR, text);
    return GC_ERR_ERROR;
  }
};

}  // namespace GenTLCore
