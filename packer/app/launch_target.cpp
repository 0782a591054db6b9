#include "packer/app/launch_target.h"

#include <algorithm>
#include <cstdio>

#include "packer/app/batch_target.h"
#include "packer/image/pe_layout.h"

namespace {

enum : uint64_t {
    machineAmd64 = 0x8664,
    machineI386 = 0x14C,
    machineArm64 = 0xAA64,
};

// The header fields the judgement reads, as far as `head` holds them.
class Head {
public:
    explicit Head(const std::string &head) : head_(head) {}
    bool holds(uint64_t at, uint64_t count) const { return at <= head_.size() && count <= head_.size() - at; }
    // A field the caller has seen `holds`.
    uint64_t number(uint64_t at, int count) const { return readLittleEndian(head_, at, count).value_or(0); }

private:
    // Only a reference: the string must outlive this object.
    const std::string &head_;
};

std::string hex16(uint64_t value)
{
    // Room for "0x", four digits and the ending zero, which is enough for the 16-bit machine
    // field.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", (unsigned)value);
    return text;
}

std::string machineProblem(uint64_t machine, uint64_t magic, const LaunchTargetRule &rule)
{
    if (machine == machineAmd64)
        return magic == pe::pe32PlusMagic ? "" : "its header is damaged (an x86-64 program without a PE32+ header)";
    if (machine == machineI386 && magic == pe::pe32Magic)
        return rule.allow32Bit ? ""
                               : "it is a 32-bit x86 program; it runs on x64 Windows through the system's 32-bit "
                                 "layer: give --allow-32-bit to pack it";
    if (machine == machineI386)
        return "its header is damaged (an x86 program without a PE32 header)";
    if (machine == machineArm64)
        return "it is an ARM64 program, which x64 Windows does not start";
    const char *known = machine == 0x1C0 || machine == 0x1C4 ? "ARM" : machine == 0x200 ? "Itanium" : nullptr;
    return std::string("it is a program for another processor (machine ") + hex16(machine) +
           (known ? std::string(", ") + known : std::string()) + "), which x64 Windows does not start";
}

std::string subsystemProblem(uint64_t subsystem)
{
    if (subsystem == pe::subsystemGui || subsystem == pe::subsystemConsole)
        return "";
    const char *what = subsystem == 1                      ? "native (a driver or a boot-time program)"
                       : subsystem >= 10 && subsystem <= 13 ? "EFI"
                                                            : nullptr;
    return "it is an image for the " + (what ? std::string(what) : "unknown (" + std::to_string(subsystem) + ")") +
           " subsystem, which Windows does not start as an application";
}

// The raw data of every section inside the file: a download cut short, or
// a file mended by hand, passes the headers and fails to load.
std::string sectionsProblem(const Head &head, uint64_t table, uint64_t count, uint64_t fileSize)
{
    uint64_t needed = 0;
    for (uint64_t i = 0; i < count; i++) {
        uint64_t header = table + pe::sectionHeaderBytes * i;
        uint64_t rawSize = head.number(header + pe::sectionRawSize, 4);
        if (rawSize != 0)
            needed = std::max(needed, head.number(header + pe::sectionRawOffset, 4) + rawSize);
    }
    if (needed <= fileSize)
        return "";
    return "it is cut short: its sections need " + std::to_string(needed) + " bytes, the file has " +
           std::to_string(fileSize);
}

std::string imageProblem(const std::string &bytes, uint64_t fileSize, const LaunchTargetRule &rule)
{
    const char *damaged = "it is not a Windows program: its header is damaged";
    Head head(bytes);
    if (!head.holds(0, 2) || head.number(0, 2) != pe::dosMagic)
        return "it is not a Windows program (an .exe)";
    if (!head.holds(pe::dosSignatureOffset, 4))
        return std::string(damaged) + " (cut short)";
    uint64_t pe = head.number(pe::dosSignatureOffset, 4);
    if (!head.holds(pe, pe::optionalHeaderOffset))
        return std::string(damaged) + " (its PE header would lie past " +
               (pe + pe::optionalHeaderOffset > fileSize ? "the end of the file)" : "the first 64 KiB)");
    if (head.number(pe, pe::signatureBytes) != pe::signature)
        return "it is not a Windows program for x64: an MZ file without a PE header (a DOS program or a damaged "
               "header)";
    uint64_t optionalSize = head.number(pe + pe::fileOptionalHeaderSize, 2);
    uint64_t optional = pe + pe::optionalHeaderOffset;
    uint64_t count = head.number(pe + pe::fileSectionCount, 2);
    if (optionalSize < pe::optionalSubsystem + 2 || !head.holds(optional, optionalSize) ||
        !head.holds(optional + optionalSize, pe::sectionHeaderBytes * count))
        return std::string(damaged) + " (its optional header or section table is cut short)";
    std::string machine =
        machineProblem(head.number(pe + pe::fileMachine, 2), head.number(optional + pe::optionalMagic, 2), rule);
    if (!machine.empty())
        return machine;
    uint64_t characteristics = head.number(pe + pe::fileCharacteristics, 2);
    if (!(characteristics & pe::fileExecutable))
        return "it is not an executable image (an object file, or a damaged header)";
    if (characteristics & pe::fileDll)
        return "it is a DLL, which cannot be started";
    std::string subsystem = subsystemProblem(head.number(optional + pe::optionalSubsystem, 2));
    if (!subsystem.empty())
        return subsystem;
    uint64_t headersSize = head.number(optional + pe::optionalHeadersSize, 4);
    if (headersSize > fileSize)
        return "it is cut short: its headers need " + std::to_string(headersSize) + " bytes, the file has " +
               std::to_string(fileSize);
    return sectionsProblem(head, optional + optionalSize, count, fileSize);
}

}  // namespace

std::string launchTargetProblem(const std::u16string &name, const std::string &head, uint64_t fileSize,
                                const LaunchTargetRule &rule)
{
    // Asked first because a script has no MZ mark and would otherwise get only the general
    // message, without the advice about interpreters.
    if (isBatchFileName(name))
        return batchTargetProblem;
    return imageProblem(head, fileSize, rule);
}
