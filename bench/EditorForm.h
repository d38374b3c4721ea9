// The editor's window as the entry point builds it, for the benchmarks that drive its
// commands end to end; its settings and association live in the benchmark's own folder.
#pragma once

#include "editor/ApplicationForms.h"
#include "editor/MainUnit.h"
#include "platform/Classes.h"
#include "platform/KvShell.h"

#include <filesystem>
#include <memory>
#include <string>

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

} // namespace kvbench
