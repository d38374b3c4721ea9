// The editor's window as the entry point builds it, for the benchmarks that drive its
// commands end to end (its settings and association live in the benchmark's own folder),
// and the clocks and peak memory those one-process drivers report.
#pragma once

#include "editor/ApplicationForms.h"
#include "editor/MainUnit.h"
#include "platform/Classes.h"
#include "platform/KvShell.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/resource.h>

namespace kvbench {

inline std::unique_ptr<kv::TMainForm> MakeEditorForm(const std::filesystem::path& Folder)
{
    std::filesystem::create_directories(Folder / "config");
    kv::SetConfigDir((Folder / "config").string());
    kv::SetDataHomeDir((Folder / "share").string());
    kv::SetDataDir((Folder / "data").string());
    kv::SetShellOpenHook([](const std::string&) { return true; });
    auto Form = std::make_unique<kv::TMainForm>();
    Form->RefreshDesktopOnAssociation = false;
    Form->FormCreate();
    Form->ImgView->resize(800, 600);
    kv::CreateApplicationForms(*Form);
    return Form;
}

// The process's peak resident memory so far.
inline long MaxRssKiB()
{
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return U.ru_maxrss;
}

// Processor time of the whole process (every thread) so far.
inline double CpuMs()
{
    rusage U{};
    getrusage(RUSAGE_SELF, &U);
    return (U.ru_utime.tv_sec + U.ru_stime.tv_sec) * 1e3 + (U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e3;
}

inline double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace kvbench
