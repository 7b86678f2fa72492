#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sensor-emulator/EmuDescriptor.h"
#include "tools/sensor-emulator/EmuScriptedIo.h"
#include "tools/sensor-emulator/EmuTcpServer.h"
#include "tools/sensor-emulator/EmuUserSets.h"

// The sensor's control port: carriage-return-terminated text commands in,
// answers out, each in a base container 0x0410FFFF with a CRC-32C trailer.
// A command answer is a nested 0x042A1001 container holding an XML fragment
// (<command>, <return>, and <current>/<min>/<max> for reads); the descriptor
// request is answered with a nested 0x042A0201 container holding the
// descriptor text. Get and Set lines work on a feature table; other lines
// name plain commands. Everything goes out through a scripted I/O queue, so
// tests can delay, withhold, reorder, segment or add answers.
class EmuControlPort {
public:
    static constexpr uint32_t kAnswerId = 0x042A1001;
    static constexpr uint32_t kDescriptorId = 0x042A0201;
    static constexpr uint32_t kDebugId = 0x032A01FF;
    static constexpr uint32_t kDatabaseId = 0x04FA0101;

    // How the answers of one command are spoiled.
    struct Fault {
        enum class Payload { Normal, NotXml, NulInside, Empty, RootWrapped };
        int delayMs = 0;
        bool drop = false;
        bool replaceCommand = false;  // answer with commandText as the command
        std::string commandText;      // with replaceCommand; empty omits <command>
        bool replaceReturn = false;   // answer with returnText as <return>
        std::string returnText;
        Payload payload = Payload::Normal;
        int times = -1;  // answers it applies to; -1: all
    };

    EmuControlPort();

    // Installs the parser and the scripted I/O on the server's next connection.
    void Attach(EmuTcpServer& server);
    EmuScriptedIo& Io() { return *io_; }
    // User-set slots and the database.
    EmuUserSets& UserSets() { return userSets_; }
    std::shared_ptr<EmuScriptedIo> GetIo() const { return io_; }

    // The receive handler (server thread): buffers bytes and answers each line.
    void OnBytes(const uint8_t* data, size_t size);

    // Features.
    void SetFeatures(const std::vector<EmuDescriptor::Feature>& features);
    void SetFeature(const EmuDescriptor::Feature& feature);
    bool GetFeatureValue(const std::string& name, std::string& value) const;
    // A line equal to name is answered with return code.
    void AddPlainCommand(const std::string& name, int returnCode = 0);
    void SetDescriptor(const std::string& text);
    // "SetGenDCDataStream=1": answered with code; opens the gate when 0.
    void SetGenDCAnswer(int code);
    void SetOnGenDC(std::function<void()> open);
    // Called (server thread, no lock held) after every Set line and plain
    // command with the name (without "Set"), the value text and the answer.
    using WriteHook = std::function<void(const std::string& name, const std::string& value, int code)>;
    void SetOnWrite(WriteHook hook);
    // A further hook, called after the one set with SetOnWrite.
    void AddOnWrite(WriteHook hook);

    // Faults by the answer's command text (the line up to its first "=").
    void SetFault(const std::string& command, const Fault& fault);
    void ClearFaults();
    // A sensor that answers slowly: every answer to a line (commands, the
    // descriptor, user-set transfers) leaves this long after the line
    // arrived, on top of a fault's own delay. 0: at once.
    void SetAnswerDelay(int delayMs);
    int GetAnswerDelay() const { return answerDelayMs_.load(); }

    // Unsolicited output.
    void SendAnswerPayload(const std::string& payload, int delayMs = 0);
    void SendDescriptor(const std::string& text, int delayMs = 0);
    void SendDatabaseContainer(const std::vector<uint8_t>& data);
    void SendDebugContainer(const std::vector<uint8_t>& data);
    void SendRaw(const std::vector<uint8_t>& bytes, int delayMs = 0);

    // The lines received (without the carriage return), in order.
    std::vector<std::string> GetLines() const;
    void ClearLines();
    size_t CountLines(const std::string& line) const;
    bool WaitForLines(size_t count, int timeoutMs) const;
    bool WaitForLine(const std::string& line, int timeoutMs) const;

    // The XML answer the port gives for one line (no faults applied), and
    // the base container around a nested container.
    static std::vector<uint8_t> Frame(uint32_t nestedId, const std::vector<uint8_t>& payload);
    static std::string AnswerXml(const std::string& command, const std::string& returnText,
                                 const std::string& current = "", const std::string& min = "",
                                 const std::string& max = "", bool values = false);

private:
    struct Answer {
        std::string command;
        int code = 0;
        bool values = false;
        std::string current, min, max;
    };

    void HandleLine(const std::string& line);
    Answer Evaluate(const std::string& line);
    int SetFeatureValue(EmuDescriptor::Feature& f, bool hasValue, const std::string& text);
    bool TakeFault(const std::string& command, Fault& fault);

    std::shared_ptr<EmuScriptedIo> io_;
    EmuUserSets userSets_;
    std::string partial_;  // server thread only

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, EmuDescriptor::Feature> features_;
    std::map<std::string, int> plainCommands_;
    std::map<std::string, Fault> faults_;
    std::string descriptor_;
    int genDCAnswer_ = 0;
    std::function<void()> onGenDC_;
    WriteHook onWrite_;
    std::vector<WriteHook> moreOnWrite_;
    std::vector<std::string> lines_;
    std::atomic<int> answerDelayMs_{0};
};
