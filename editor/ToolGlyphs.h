// Glyphs for the tool-bar buttons the style has no standard picture for, drawn with a
// painter so the bars hold pictures rather than their commands' long captions.
#pragma once

#include <QIcon>

#include <string>

namespace kv {

// The glyph of the tool button of the command named CommandName ("N38", "mnFlatten"...);
// a null icon for a command that has none drawn here.
QIcon DrawnToolGlyph(const std::string& CommandName);

} // namespace kv
