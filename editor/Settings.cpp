/*
 * Reads and writes three small settings files: a one-line view background, a fixed-size window
 * record and a list of recent files. Each loader reads at most a capped number of bytes through
 * ReadSettingsBytes, parses them, and falls back to a default or an empty result when the file
 * cannot be read. Each saver turns its value into bytes that its own parser accepts again and
 * hands them to WriteSettingsBytes. TRecentList keeps the menu captions in memory and holds a
 * placeholder caption whenever it has no files, which Files and RecentListText leave out of what
 * is saved.
 */
#include "editor/Settings.h"

#include <algorithm>
#include <cstring>

namespace kv {

// ---- View.ziv ----------------------------------------------------------------------

static std::string FirstLine(const std::string& Text)
{
    // Stops at the first CR or LF, whichever comes first, so "clRed\r\nrest" and "clRed\nrest"
    // both give "clRed"; text with no line break is returned whole.
    size_t end = Text.find_first_of("\r\n");
    return end == std::string::npos ? Text : Text.substr(0, end);
}

// A colour the editor can paint with: a plain 0x00BBGGRR value or one of the platform's
// system colours. clNone, clDefault and stray top bytes are no background colour.
static bool IsPaintableColor(TColor Color)
{
    // A top byte of zero is a plain RGB value; otherwise only top byte 0x80 with zero middle bytes
    // and an index no higher than clInfoBk's passes, so 0x80001000 is rejected even though its top
    // byte matches.
    uint32_t c = uint32_t(Color);
    if ((c & 0xFF000000u) == 0)
        return true;
    return (c & 0xFFFFFF00u) == 0x80000000u && (c & 0xFFu) <= uint32_t(clInfoBk & 0xFF);
}

TEditorBackground ParseViewSettings(const std::string& Text)
{
    TEditorBackground result;
    // The line is cut to ViewLineMax before any comparison, the same cut ViewSettingsText makes
    // when writing, so whatever is saved reads back the same way.
    std::string line = FirstLine(Text).substr(0, ViewLineMax);
    // The chess line keeps the default background exactly as constructed.
    if (line == ViewChessLine)
        return result;
    try {
        TColor c = StringToColor(line);
        // A colour that parses but cannot be painted also keeps the default, just as unparsable
        // text does.
        if (IsPaintableColor(c)) {
            result.Chess = false;
            result.Color = c;
        }
    } catch (const EConvertError&) {
        // neither "CHESS" nor a colour: the installed default
    }
    return result;
}

std::string ViewSettingsText(const TEditorBackground& Background)
{
    std::string line = Background.Chess ? std::string(ViewChessLine) : ColorToString(Background.Color);
    return line.substr(0, ViewLineMax) + "\r\n";
}

// ---- CForm.ziv -----------------------------------------------------------------------

bool ReadWindowRecord(TStream& Stream, TWindowRecord& Record)
{
    TWindowRecordDisk disk;
    // A short read returns false and leaves Record untouched.
    if (Stream.Read(&disk, sizeof disk) != int64_t(sizeof disk))
        return false;
    // A state byte above wsMaximized falls back to wsNormal rather than becoming an undefined
    // enumerator.
    Record.State = disk.State <= wsMaximized ? TWindowState(disk.State) : wsNormal;
    // Fields are stored as little-endian unsigned values and read back as signed, so a negative
    // position, such as a window on a monitor left of the primary one, survives the round trip.
    Record.Left = int32_t(GetU32LE(disk.Left));
    Record.Top = int32_t(GetU32LE(disk.Top));
    Record.Width = int32_t(GetU32LE(disk.Width));
    Record.Height = int32_t(GetU32LE(disk.Height));
    return true;
}

void WriteWindowRecord(TStream& Stream, const TWindowRecord& Record)
{
    TWindowRecordDisk disk;
    // Zeroing first makes any padding or unused byte of the disk record deterministic in the saved
    // file.
    std::memset(&disk, 0, sizeof disk);
    disk.State = uint8_t(Record.State);
    PutU32LE(disk.Left, uint32_t(Record.Left));
    PutU32LE(disk.Top, uint32_t(Record.Top));
    PutU32LE(disk.Width, uint32_t(Record.Width));
    PutU32LE(disk.Height, uint32_t(Record.Height));
    Stream.WriteBuffer(&disk, sizeof disk);
}

TWindowRecord DefaultWindowRecord(const TRect& Screen)
{
    TWindowRecord r;
    r.Width = DefaultWindowWidth;
    r.Height = DefaultWindowHeight;
    // Centres the default size on the screen: for a screen from 0 to 1920 and a width of 800, Left
    // is (1920 - 800) / 2 = 560.
    r.Left = Screen.Left + (Screen.Right - Screen.Left - r.Width) / 2;
    r.Top = Screen.Top + (Screen.Bottom - Screen.Top - r.Height) / 2;
    // Clamping still applies, because the default size can be larger than a small screen.
    return ClampWindowRecord(r, Screen);
}

static int32_t ClampSide(int32_t Side, int32_t Minimum, int32_t Available)
{
    // The lower bound is Minimum, but never more than the space available and never below 1, so
    // std::clamp always gets lo <= hi: with Minimum 300 and 200 pixels available, any side becomes
    // 200.
    int32_t lowest = std::min(Minimum, Available);
    return std::clamp(Side, std::max(lowest, 1), std::max(Available, 1));
}

static int32_t ClampStart(int32_t Start, int32_t Side, int32_t AreaStart, int32_t AreaEnd)
{
    // The last allowed start keeps the whole side inside the area but never goes before AreaStart:
    // an area from 0 to 1000 and a side of 400 allow starts from 0 to 600.
    int32_t last = std::max(AreaStart, AreaEnd - Side);
    return std::clamp(Start, AreaStart, last);
}

TWindowRecord ClampWindowRecord(const TWindowRecord& Record, const TRect& Screen)
{
    TWindowRecord r = Record;
    // 64-bit extents: a hostile record must not overflow the arithmetic below.
    int32_t availW = int32_t(std::clamp<int64_t>(int64_t(Screen.Right) - Screen.Left, 0, INT32_MAX));
    int32_t availH = int32_t(std::clamp<int64_t>(int64_t(Screen.Bottom) - Screen.Top, 0, INT32_MAX));
    // Sizes are clamped first because the range allowed for each start depends on the clamped
    // side.
    r.Width = ClampSide(Record.Width, MinWindowWidth, availW);
    r.Height = ClampSide(Record.Height, MinWindowHeight, availH);
    r.Left = ClampStart(Record.Left, r.Width, Screen.Left, Screen.Right);
    r.Top = ClampStart(Record.Top, r.Height, Screen.Top, Screen.Bottom);
    return r;
}

// ---- Dirs.lst ------------------------------------------------------------------------

static bool IsBlank(const std::string& S)
{
    // An empty string counts as blank as well, since all_of holds on an empty range.
    return std::all_of(S.begin(), S.end(), [](unsigned char c) { return c == ' ' || c == '\t'; });
}

std::vector<std::string> ParseRecentList(const std::string& Text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    bool first = true;
    // Parsing stops once MaxRecentFiles lines have been kept; anything after them is ignored.
    while (pos < Text.size() && lines.size() < size_t(MaxRecentFiles)) {
        size_t end = Text.find('\n', pos);
        if (end == std::string::npos)
            end = Text.size();
        std::string line = Text.substr(pos, end - pos);
        // After the last line, which has no newline, pos becomes Text.size() + 1 and the loop
        // ends.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Only the very first line may be the clear marker; it empties the list whole, while the
        // same text further down is kept as an ordinary entry.
        if (first && line == RecentClearLine)
            return {};
        first = false;
        // The placeholder caption is dropped so it never becomes a file entry; overlong lines and
        // lines holding NUL are skipped as well.
        if (IsBlank(line) || line == RecentEmptyCaption || line.size() > MaxRecentLine ||
            line.find('\0') != std::string::npos)
            continue;
        lines.push_back(line);
    }
    return lines;
}

std::string RecentListText(const std::vector<std::string>& Files)
{
    // An empty list is saved as the placeholder caption, which ParseRecentList drops again, so it
    // reads back as empty.
    if (Files.empty())
        return std::string(RecentEmptyCaption) + "\r\n";
    std::string text;
    for (const std::string& f : Files)
        text += f + "\r\n";
    return text;
}

TRecentList::TRecentList(const std::vector<std::string>& Files)
{
    for (const std::string& f : Files)
        if (int32_t(FCaptions.size()) < MaxRecentFiles)
            FCaptions.push_back(f);
    // At least one caption always exists; IsPlaceholder recognises this lone entry.
    if (FCaptions.empty())
        FCaptions.push_back(RecentEmptyCaption);
}

std::vector<std::string> TRecentList::Files() const
{
    std::vector<std::string> files;
    for (int32_t i = 0; i < Count(); ++i)
        if (!IsPlaceholder(i))
            files.push_back(FCaptions[size_t(i)]);
    return files;
}

bool TRecentList::IsPlaceholder(int32_t Index) const
{
    // The caption counts as a placeholder only when it is the only entry and sits at index 0.
    return Count() == 1 && Index == 0 && FCaptions[0] == RecentEmptyCaption;
}

bool TRecentList::IsNewRecent(const std::string& FileName) const
{
    // An exact, case-sensitive match against every caption.
    return std::find(FCaptions.begin(), FCaptions.end(), FileName) == FCaptions.end();
}

void TRecentList::AddRecentFile(const std::string& FileName)
{
    // The placeholder is overwritten in place instead of being pushed down.
    if (IsPlaceholder(0)) {
        FCaptions[0] = FileName;
    } else {
        // Below the cap the list grows by one, then every entry shifts down one slot; at the cap
        // the oldest falls off: with a cap of 3, adding D to A, B, C gives D, A, B. An existing
        // copy of FileName stays where it was.
        if (Count() < MaxRecentFiles)
            FCaptions.emplace_back();
        for (int32_t i = Count() - 1; i > 0; --i)
            FCaptions[size_t(i)] = FCaptions[size_t(i - 1)];
        FCaptions[0] = FileName;
    }
    // The mark moves to index 0, the entry just added.
    FMarked = 0;
}

// ---- Files -------------------------------------------------------------------------

bool ReadSettingsBytes(const std::string& FileName, std::string& Bytes, size_t Limit)
{
    try {
        TFileStream f(FileName, fmOpenRead | fmShareDenyNone);
        // A file larger than Limit is read only up to Limit bytes.
        int64_t size = std::min<int64_t>(f.Size(), int64_t(Limit));
        // The max with 0 keeps a negative size from turning into a huge size_t.
        Bytes.assign(size_t(std::max<int64_t>(size, 0)), '\0');
        if (!Bytes.empty())
            f.ReadBuffer(Bytes.data(), int64_t(Bytes.size()));
        return true;
    } catch (const Exception&) {
        Bytes.clear();
        return false;
    }
}

void WriteSettingsBytes(const std::string& FileName, const std::string& Bytes)
{
    // An empty Bytes still goes through SaveFileSafely, producing an empty file.
    SaveFileSafely(FileName, [&Bytes](TStream& Stream) {
        if (!Bytes.empty())
            Stream.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
        return TWriteOutcome::Complete;
    });
}

TEditorBackground LoadViewSettings(const std::string& FileName)
{
    std::string bytes;
    // 256 bytes is enough for the one line ParseViewSettings reads; an unreadable file gives the
    // default background.
    if (!ReadSettingsBytes(FileName, bytes, 256))
        return TEditorBackground();
    return ParseViewSettings(bytes);
}

void SaveViewSettings(const std::string& FileName, const TEditorBackground& Background)
{
    WriteSettingsBytes(FileName, ViewSettingsText(Background));
}

bool LoadWindowRecord(const std::string& FileName, TWindowRecord& Record)
{
    std::string bytes;
    // At most one record is read, so a shorter file fails inside ReadWindowRecord and longer files
    // are cut to one record.
    if (!ReadSettingsBytes(FileName, bytes, sizeof(TWindowRecordDisk)))
        return false;
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    return ReadWindowRecord(s, Record);
}

void SaveWindowRecord(const std::string& FileName, const TWindowRecord& Record)
{
    TMemoryStream m;
    WriteWindowRecord(m, Record);
    // The record is first built in memory so it goes through the same byte writer as the text
    // files.
    WriteSettingsBytes(FileName, std::string(reinterpret_cast<const char*>(m.Memory()), size_t(m.Size())));
}

std::vector<std::string> LoadRecentList(const std::string& FileName)
{
    std::string bytes;
    // The byte cap comes before ParseRecentList's own limits on line count and line length.
    if (!ReadSettingsBytes(FileName, bytes, MaxRecentFileBytes))
        return {};
    return ParseRecentList(bytes);
}

void SaveRecentList(const std::string& FileName, const std::vector<std::string>& Files)
{
    WriteSettingsBytes(FileName, RecentListText(Files));
}

} // namespace kv
