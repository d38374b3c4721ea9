// Children whose address space may grow by a set amount only: a road that holds one more
// whole picture than it should is refused its memory there, without timing anything.
#pragma once

#include "common/SaveFailure.h"
#include "platform/SysUtils.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace kvtest {

// A field of /proc/self/status in KiB ("VmSize", "VmRSS", "VmHWM"; 0 when unknown).
inline uint64_t StatusKb(const char* Field)
{
    std::FILE* F = std::fopen("/proc/self/status", "r");
    char Line[256];
    const size_t Length = std::strlen(Field);
    unsigned long long Kb = 0;
    while (F && std::fgets(Line, sizeof Line, F))
        if (std::strncmp(Line, Field, Length) == 0 && Line[Length] == ':') {
            Kb = std::strtoull(Line + Length + 1, nullptr, 10);
            break;
        }
    if (F)
        std::fclose(F);
    return uint64_t(Kb);
}

// What the process has mapped, in bytes (0 when unknown).
inline uint64_t MappedBytes() { return StatusKb("VmSize") * 1024; }

// Runs Body in a child whose address space may grow by Growth bytes only. Address-sanitizer builds map
// terabytes of shadow memory and cannot run under such a limit: callers skip there.
inline TChildOutcome RunWithGrowthLimit(uint64_t Growth, const std::function<std::string()>& Body)
{
    return RunInChild(
        [Growth] {
            const uint64_t Now = MappedBytes();
            rlimit L{rlim_t(Now + Growth), rlim_t(Now + Growth)};
            return Now > 0 && setrlimit(RLIMIT_AS, &L) == 0;
        },
        Body);
}

} // namespace kvtest
