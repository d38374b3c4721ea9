/*
 * Wraps a Qt text edit whose text carries one font, the control's TFont, reapplied to every
 * character whenever that font changes. Files load as RTF or plain text, chosen by their content,
 * and pass through TRtfDocument paragraphs. Alignment is kept per paragraph, while run formats are
 * read back by Document and dropped by SetText. The helpers here convert alignment and character
 * formats between Qt and the RTF types. DisplayLines reports the wrapped lines as laid out, first
 * giving a hidden edit the width it will have when shown.
 */
#include "platform/RichEdit.h"

#include "platform/Classes.h"
#include "platform/QtBridge.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>

namespace kv {

namespace {

// Qt puts U+2028 into a block's text for a line break within a paragraph. Paragraphs splits at it,
// and DisplayLines drops it.
constexpr QChar LineBreak(0x2028);

QString ToQ(const std::string& S) { return QString::fromStdString(S); }
std::string FromQ(const QString& S) { return S.toStdString(); }

// Centre is tested first. Right and trailing both map to right, and anything else, justify
// included, maps to left.
TAlignment FromQtAlign(Qt::Alignment A)
{
    if (A & Qt::AlignHCenter)
        return taCenter;
    if (A & (Qt::AlignRight | Qt::AlignTrailing))
        return taRightJustify;
    return taLeftJustify;
}

// AlignAbsolute keeps left and right from swapping in a right-to-left layout, so FromQtAlign reads
// back the same side.
Qt::Alignment ToQtAlign(TAlignment A)
{
    switch (A) {
    case taCenter: return Qt::AlignHCenter;
    case taRightJustify: return Qt::AlignRight | Qt::AlignAbsolute;
    default: return Qt::AlignLeft | Qt::AlignAbsolute;
    }
}

TRtfAlign ToRtfAlign(TAlignment A) { return A == taCenter ? raCenter : A == taRightJustify ? raRight : raLeft; }
TAlignment FromRtfAlign(TRtfAlign A)
{
    return A == raCenter ? taCenter : A == raRight ? taRightJustify : taLeftJustify;
}

TRtfCharFormat ToRtfFormat(const QTextCharFormat& F)
{
    TRtfCharFormat out;
    const QFont font = F.font();
    out.FontName = FromQ(font.family());
    // A font sized in pixels reports a point size of -1, so pixels are turned into points at 96
    // per inch: 16 px gives 12 pt. Half points are then held in 2..3276, so 12 pt gives 24.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / 96.0;
    out.HalfPoints = std::clamp(int32_t(std::lround(points * 2)), 2, 3276);
    out.Style =
        TFontStyles((font.bold() ? fsBold : 0) | (font.italic() ? fsItalic : 0) | (font.underline() ? fsUnderline : 0));
    // Without a brush the colour stays unset, and ToQtFormat falls back to the default font's
    // colour.
    if (F.foreground().style() != Qt::NoBrush)
        out.Color = FromQColor(F.foreground().color());
    return out;
}

// Starts from the default font, so an empty FontName keeps its family. HalfPoints sets the size:
// 21 gives 10.5 pt.
QTextCharFormat ToQtFormat(const TRtfCharFormat& F, const TFont& Default)
{
    QTextCharFormat out;
    QFont font = ToQFont(Default);
    if (!F.FontName.empty())
        font.setFamily(ToQ(F.FontName));
    font.setPointSizeF(F.HalfPoints / 2.0);
    font.setBold(F.Style & fsBold);
    font.setItalic(F.Style & fsItalic);
    font.setUnderline(F.Style & fsUnderline);
    out.setFont(font);
    out.setForeground(ToQColor(F.Color ? *F.Color : Default.Color()));
    return out;
}

// Far beyond any text a user types or renders; larger files are refused before they
// are read.
constexpr int64_t MaxTextFileSize = int64_t(64) << 20;

// The size is checked before the buffer is allocated, so a file over 64 MiB costs no memory.
std::string ReadWholeFile(const std::string& FileName)
{
    TFileStream in(FileName, fmOpenRead | fmShareDenyWrite);
    if (in.Size() > MaxTextFileSize)
        throw EReadError(FileName + " is too large for a text");
    std::string bytes(size_t(in.Size()), '\0');
    in.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    return bytes;
}

} // namespace

TRichEdit::TRichEdit(QWidget* Owner) : QTextEdit(Owner), FFont(std::make_unique<TFont>())
{
    setAcceptRichText(false); // pasted text takes the control's font, as typed text does
    setTabChangesFocus(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Lines break between words only. Qt's other mode, which also breaks a word longer than
    // the line, rescans the rest of that word for every line it makes, so a long line with
    // no blank costs the square of its length. Such a word runs on past the edge, where the
    // horizontal bar reaches it, and the picture is as wide as the line the edit shows.
    setWordWrapMode(QTextOption::WordWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The callback is set before the first ApplyFont, so every later change to the font reaches
    // the text.
    SetColor(clWhite);
    FFont->OnChange = [this](TObject*) { ApplyFont(); };
    ApplyFont();
}

// FFont outlives this body, so its callback is cleared to keep it from calling back into the edit.
TRichEdit::~TRichEdit() { FFont->OnChange = nullptr; }

void TRichEdit::ApplyFont()
{
    const QFont font = ToQFont(*FFont);
    document()->setDefaultFont(font);
    QPalette p = palette();
    p.setColor(QPalette::Text, ToQColor(FFont->Color()));
    setPalette(p);
    QTextCharFormat format;
    // FontPropertiesAll makes the merge set every font property, so no family or size from
    // inserted runs survives.
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(ToQColor(FFont->Color()));
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.mergeCharFormat(format);
    // Typing at the caret takes the font too, whatever the selection.
    QTextCursor caret = textCursor();
    caret.mergeCharFormat(format);
    setCurrentCharFormat(caret.charFormat());
}

void TRichEdit::SetColor(TColor Value)
{
    FColor = Value;
    QPalette p = palette();
    p.setColor(QPalette::Base, ToQColor(Value));
    setPalette(p);
}

// Any mode other than NoWrap counts as wrapping; SetWordWrap only ever sets WidgetWidth.
bool TRichEdit::WordWrap() const { return lineWrapMode() != QTextEdit::NoWrap; }

void TRichEdit::SetWordWrap(bool Value) { setLineWrapMode(Value ? QTextEdit::WidgetWidth : QTextEdit::NoWrap); }

void TRichEdit::SyncWrapWidth()
{
    // A hidden edit gets its resize events only when shown: lay it out at the width its
    // viewport will have (the vertical bar is always there), as the shown edit does.
    if (!WordWrap() || isVisible())
        return;
    // A viewport of 500 with a 17-wide bar gives 483, and the floor of 1 keeps the width positive
    // for a tiny widget.
    const int width = std::max(1, maximumViewportSize().width() - verticalScrollBar()->sizeHint().width());
    // Setting the page size lays the document out again, so it is only set when the width changed.
    if (int(document()->pageSize().width()) != width)
        document()->setPageSize(QSizeF(width, -1));
}

// Gives one entry per laid-out line, tagged with its block number. A block that has no lines yet
// becomes one entry holding its whole text.
std::vector<TDisplayLine> TRichEdit::DisplayLines()
{
    SyncWrapWidth();
    std::vector<TDisplayLine> lines;
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    int32_t paragraph = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next(), ++paragraph) {
        layout->blockBoundingRect(block); // lays the block out at the present width
        const QString text = block.text();
        const QTextLayout* tl = block.layout();
        const int n = tl ? tl->lineCount() : 0;
        if (n == 0) {
            lines.push_back({FromQ(QString(text).remove(LineBreak)), paragraph});
            continue;
        }
        for (int i = 0; i < n; ++i) {
            const QTextLine line = tl->lineAt(i);
            lines.push_back({FromQ(text.mid(line.textStart(), line.textLength()).remove(LineBreak)), paragraph});
        }
    }
    return lines;
}

// A block with one soft break yields two entries, so the count can exceed ParagraphCount, which
// counts blocks.
std::vector<std::string> TRichEdit::Paragraphs() const
{
    std::vector<std::string> out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (const QString& part : block.text().split(LineBreak))
            out.push_back(FromQ(part));
    return out;
}

// An empty line becomes a paragraph with no runs, that is, an empty block.
void TRichEdit::SetParagraphs(const std::vector<std::string>& Lines)
{
    TRtfDocument doc;
    for (const std::string& line : Lines) {
        TRtfParagraph para;
        if (!line.empty())
            para.Runs.push_back({line, {}});
        doc.Paragraphs.push_back(std::move(para));
    }
    SetText(doc);
}

// Keeps only each paragraph's alignment and plain text. ApplyFont then lays the control's font
// over all of it.
void TRichEdit::SetText(const TRtfDocument& Document)
{
    TRtfDocument plain;
    plain.Paragraphs.reserve(Document.Paragraphs.size());
    for (const TRtfParagraph& para : Document.Paragraphs) {
        TRtfParagraph one;
        one.Align = para.Align;
        if (std::string text = para.PlainText(); !text.empty())
            one.Runs.push_back({std::move(text), {}});
        plain.Paragraphs.push_back(std::move(one));
    }
    SetDocument(plain);
    ApplyFont();
}

int32_t TRichEdit::ParagraphCount() const { return document()->blockCount(); }

// A paragraph number outside the document reads as left-aligned.
TAlignment TRichEdit::ParagraphAlignment(int32_t Paragraph) const
{
    const QTextBlock block = document()->findBlockByNumber(Paragraph);
    return block.isValid() ? FromQtAlign(block.blockFormat().alignment()) : taLeftJustify;
}

void TRichEdit::Clear()
{
    QTextEdit::clear();
    ApplyFont();
}

// Reads the block holding the selection's start.
TAlignment TRichEdit::Alignment() const
{
    const QTextCursor c = textCursor();
    return FromQtAlign(document()->findBlock(c.selectionStart()).blockFormat().alignment());
}

void TRichEdit::SetAlignment(TAlignment Value) { setAlignment(ToQtAlign(Value)); }

int32_t TRichEdit::SelStart() const { return textCursor().selectionStart(); }

void TRichEdit::SetSelStart(int32_t Value)
{
    QTextCursor c = textCursor();
    // characterCount includes the final paragraph separator, so the last caret position is count -
    // 1. An empty document has a count of 1, giving 0.
    c.setPosition(std::clamp(Value, 0, document()->characterCount() - 1));
    setTextCursor(c);
}

// Each fragment, a stretch of one character format within a block, becomes a run with that format.
TRtfDocument TRichEdit::Document() const
{
    TRtfDocument doc;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        TRtfParagraph para;
        para.Align = ToRtfAlign(FromQtAlign(block.blockFormat().alignment()));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid())
                para.Runs.push_back({FromQ(fragment.text()), ToRtfFormat(fragment.charFormat())});
        }
        doc.Paragraphs.push_back(std::move(para));
    }
    return doc;
}

// The first paragraph fills the block that clear() leaves, and each later one opens with
// insertBlock, so N paragraphs give N blocks. An empty document leaves one empty block. The single
// edit block makes the whole insertion one undo step.
void TRichEdit::SetDocument(const TRtfDocument& Document)
{
    QTextEdit::clear();
    QTextCursor c(document());
    c.beginEditBlock();
    bool first = true;
    for (const TRtfParagraph& para : Document.Paragraphs) {
        if (!first)
            c.insertBlock();
        first = false;
        QTextBlockFormat bf = c.blockFormat();
        bf.setAlignment(ToQtAlign(FromRtfAlign(para.Align)));
        c.setBlockFormat(bf);
        for (const TRtfRun& run : para.Runs)
            c.insertText(ToQ(run.Text), ToQtFormat(run.Format, *FFont));
    }
    c.endEditBlock();
    SetSelStart(0);
}

void TRichEdit::LoadFromFile(const std::string& FileName)
{
    const std::string bytes = ReadWholeFile(FileName);
    // The whole file is read first, so a read failure leaves the edit unchanged.
    if (LooksLikeRtf(bytes))
        SetDocument(ReadRtf(bytes)); // parsed whole before the edit is touched
    else
        SetParagraphs(DecodePlainText(bytes));
}

TTextParagraphs TRichEdit::ReadTextFile(const std::string& FileName, size_t MaxParagraphs)
{
    const std::string bytes = ReadWholeFile(FileName);
    if (LooksLikeRtf(bytes))
        return ReadRtfParagraphs(bytes, MaxParagraphs);
    TTextParagraphs out;
    // Count is taken over all the bytes, apart from the paragraphs decoded, so it can exceed the
    // paragraphs returned.
    out.Count = CountPlainTextLines(bytes);
    for (std::string& line : DecodePlainText(bytes, MaxParagraphs)) {
        TRtfParagraph para;
        if (!line.empty())
            para.Runs.push_back({std::move(line), {}});
        out.Document.Paragraphs.push_back(std::move(para));
    }
    return out;
}

void TRichEdit::SaveToFile(const std::string& FileName, TTextFileFormat Format) const
{
    // Plain text is written from Paragraphs, so soft breaks become separate lines. The bytes are
    // built before the file is opened, and the writer reports Complete after writing them all.
    const std::string bytes = Format == tfPlainText ? EncodePlainText(Paragraphs()) : WriteRtf(Document());
    SaveFileSafely(FileName, [&bytes](TStream& Stream) {
        Stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        return TWriteOutcome::Complete;
    });
}

} // namespace kv
