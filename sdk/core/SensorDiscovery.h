#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sdk/core/QuelmarSdk.h"

// The sensors found by the last discovery, one process-wide list. The list
// is created on first use and lives until ReleaseInstance (see
// ReleasableInstance): the library's unload runs its own teardown, and a
// call that comes late must still find it.
//
// Discover holds the list's mutex for the whole exchange (about a second),
// so that readers made meanwhile wait and then see the new list.
class DiscoveryList {
public:
    static DiscoveryList& Instance();
    static void ReleaseInstance();

    // Broadcasts the discovery request and replaces the list with one record
    // per accepted answer, in answer order. 0 with *count set; -101 for a
    // null count; -201 when nothing could be sent or collection failed (the
    // list is then empty and *count untouched).
    int Discover(int* count);
    // Copies record index into info (at most 840 bytes, info->size of them).
    // -101 null info; -103 for a bad index or a size below 837 or negative
    // (info untouched).
    int GetSensorInfo(int index, SensorInfo* info);
    // Answers "GetCameraSerialList", "GetIPList" or "GetArticleList" (see
    // AnswerListQuery below) over the current list.
    int AnswerListQuery(const char* query, char* buffer, int size);

    size_t Size();

    DiscoveryList(const DiscoveryList&) = delete;
    DiscoveryList& operator=(const DiscoveryList&) = delete;

private:
    template <class>
    friend class ReleasableInstance;

    DiscoveryList() = default;
    ~DiscoveryList() = default;

    std::mutex mutex_;
    std::vector<SensorInfo> records_;
};

// True when query contains one of the three list query names anywhere.
bool IsDiscoveryListQuery(const char* query);

// The serial numbers ("GetCameraSerialList"), else the IP addresses
// ("GetIPList"), else the article numbers of records, joined by "\r" without
// a trailing separator, copied with a terminating zero. -101 null query or
// buffer; -103 negative size; -104 when the text and its zero do not fit
// (buffer untouched); 0 otherwise (an empty list answers "").
int AnswerListQuery(const std::vector<SensorInfo>& records, const char* query, char* buffer, int size);

// How one discovery answer fares.
enum class DiscoveryAnswer {
    Accepted,   // record filled
    Skipped,    // lacks a required member or is another kind of device
    Malformed,  // error holds the JSON reader's text
};
DiscoveryAnswer ParseDiscoveryAnswer(const std::string& text, SensorInfo& record, std::string& error);

// The result code of a configuration exchange from its answers: the first
// answer that carries a "configuration" text in "results" decides; no member
// is compared with the request. Malformed answers (a JSON error, or nesting
// too deep) are logged and skipped. -201 when no answer is usable.
int ConfigurationOutcome(const std::vector<std::string>& answers);

// The environment variable that holds the network-configuration credential.
constexpr const char* kNetworkCredentialVariable = "QUELMAR_NETCFG_CREDENTIAL";
// The credential from that variable; null when it is unset or empty.
const char* NetworkCredential();

// The whole configuration call behind the C function.
int SetNetworkConfiguration(const char* articleNumber, const char* serialNumber, const char* ip,
                            const char* mask, const char* gateway, const char* userDefinedName);
