// The bodies of the Background menu's Fill With Color, Load From File and Load form
// Texture, and of Image > Count Image Colors. The main window's handlers call these
// with its dialogs; each takes the undo copy only once the change is certain.
#pragma once

#include "platform/Dialogs.h"

#include <functional>
#include <string>

namespace kv {

class IMainForm;
class TBitmap32;

// Reads a picture file into Into the way the document opens pictures; raises when the
// file cannot be read, and answers false when only part of it could be.
using TPictureReader = std::function<bool(const std::string& FileName, TBitmap32& Into)>;

// Fill With Color: the colour dialog, then the whole background opaque in that colour.
bool FillBackgroundWithColor(IMainForm& Main, TColorDialog& AllColor);
// Load From File: the picture dialog, then the background takes the file, read by Read,
// and its size. StatusText gets "<width>x<height>" for the status bar's panel 1; Whole
// is false when the file was read only in part.
bool LoadBackgroundFromFile(IMainForm& Main, TOpenDialog& OpenLayer, const TPictureReader& Read,
                            std::string& StatusText, bool& Whole);
// Load form Texture: the picture dialog, then the file, read by Read, tiled over the
// background, which keeps its size. Nothing changes when the file is missing or empty.
bool LoadBackgroundTexture(IMainForm& Main, TOpenDialog& OpenLayer, const TPictureReader& Read, bool& Whole);
// Count Image Colors: the flattened render's distinct colours, shown in a message box.
int32_t CountImageColors(IMainForm& Main);

} // namespace kv
