/*
 * Lays out and renders the text tool's text into the dialog's own bitmap, which the main window
 * turns into a layer through ILayerTools. LayOutTextLines places the edit's wrapped display lines:
 * leading tabs become indents and each line is aligned within the widest line. The size checks
 * refuse text whose picture would exceed MaxPixelSide or MaxTextPixels: CheckTextPictureSize
 * judges a finished layout, and CheckTextFitsPicture judges a loaded file before the edit takes
 * it. RenderIt draws either the colour pass or the white-on-black mask pass. OK and Preview go
 * through RenderForLayer and then AddRenderedTextLayer, and any close but OK deletes the preview
 * layer when the layer count has grown.
 */
#include "effects/TexterUnit.h"

#include "platform/Dialogs.h"
#include "platform/QtBridge.h"
#include "raster/Raster32_Image.h"
#include "raster/Raster32_Layers.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

// Chooses which drawing DrawnIcon paints for a toolbar button; there is one value for each button.
enum class TTexterIcon : uint8_t {
    New,
    Open,
    Save,
    Font,
    Bold,
    Italic,
    Underline,
    FontColor,
    BackColor,
    Left,
    Centre,
    Right
};

namespace {

constexpr int32_t TabIndent = 10; // pixels per leading tab
constexpr int32_t Margin = 10;    // the bitmap is this much wider and higher than the text

// Draws one letter centred in a 16x15 cell in a 13-pixel font, with the style flags showing the
// style its button stands for.
void DrawLetter(QPainter& P, const QString& Letter, bool Bold, bool Italic, bool Underline)
{
    QFont f("Times New Roman");
    f.setPixelSize(13);
    f.setBold(Bold);
    f.setItalic(Italic);
    f.setUnderline(Underline);
    P.setFont(f);
    P.drawText(QRect(0, 0, 16, 15), Qt::AlignCenter, Letter);
}

// Draws four 1-pixel bars, 3 pixels apart, whose alignment matches the button.
void DrawAlignLines(QPainter& P, TAlignment Align)
{
    static constexpr int32_t widths[] = {12, 8, 12, 6};
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t w = widths[i];
        // Left bars start at x 2 and right bars end at x 14, while centred bars share the spare
        // width; a right-aligned 6-wide bar starts at 14 - 6 = 8, and a centred 8-wide one at (16
        // - 8) / 2 = 4.
        const int32_t x = Align == taLeftJustify ? 2 : Align == taRightJustify ? 14 - w : (16 - w) / 2;
        P.fillRect(x, 3 + i * 3, w, 1, Qt::black);
    }
}

// Draws a page with its top-right corner cut; the two lines draw the fold.
void DrawPage(QPainter& P)
{
    P.setPen(Qt::black);
    P.setBrush(Qt::white);
    P.drawPolygon(QPolygon({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)}));
    P.drawLine(10, 1, 10, 4);
    P.drawLine(10, 4, 13, 4);
}

void DrawFolder(QPainter& P)
{
    P.setPen(QColor(128, 96, 0));
    P.setBrush(QColor(240, 200, 80));
    P.drawPolygon(QPolygon({QPoint(1, 4), QPoint(6, 4), QPoint(7, 5), QPoint(14, 5), QPoint(14, 13), QPoint(1, 13)}));
}

void DrawDisk(QPainter& P)
{
    P.setPen(Qt::black);
    P.setBrush(QColor(40, 60, 160));
    P.drawRect(1, 1, 13, 13);
    P.fillRect(4, 2, 8, 5, Qt::white);
    P.fillRect(5, 10, 6, 4, QColor(190, 190, 190));
}

QIcon DrawnIcon(TTexterIcon Icon)
{
    // The pixmap starts transparent so only the drawing shows, and the black pen set below gives
    // the BackColor square its outline.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(Qt::black);
    switch (Icon) {
    case TTexterIcon::New: DrawPage(p); break;
    case TTexterIcon::Open: DrawFolder(p); break;
    case TTexterIcon::Save: DrawDisk(p); break;
    case TTexterIcon::Font: DrawLetter(p, "A", false, false, false); break;
    case TTexterIcon::Bold: DrawLetter(p, "B", true, false, false); break;
    case TTexterIcon::Italic: DrawLetter(p, "I", false, true, false); break;
    case TTexterIcon::Underline: DrawLetter(p, "U", false, false, true); break;
    case TTexterIcon::FontColor:
        DrawLetter(p, "A", true, false, false);
        p.fillRect(2, 13, 12, 3, Qt::red);
        break;
    case TTexterIcon::BackColor:
        p.setBrush(QColor(255, 255, 160));
        p.drawRect(1, 1, 13, 13);
        break;
    case TTexterIcon::Left: DrawAlignLines(p, taLeftJustify); break;
    case TTexterIcon::Centre: DrawAlignLines(p, taCenter); break;
    case TTexterIcon::Right: DrawAlignLines(p, taRightJustify); break;
    }
    return QIcon(pixmap);
}

// Counts only tab characters, not spaces; an empty line or one with no tabs gives 0.
size_t LeadingTabs(const std::string& Line)
{
    size_t t = 0;
    while (t < Line.size() && Line[t] == '\t')
        ++t;
    return t;
}

} // namespace

// ---- Layout -----------------------------------------------------------------------

TTextLayout LayOutTextLines(const std::vector<TMeasuredLine>& Lines, int32_t LineHeight,
                            const std::function<int32_t(const std::string&)>& Measure)
{
    // Works in two passes: the first strips the tabs and finds the widest text w, and the second
    // places each line against w. For example, "ab" (20 px, left) and "\t\tcd" (20 px, left) give
    // w = 20 and x = 1 and 21, and Width grows from 30 to 41.
    TTextLayout out;
    // Indents are held apart from the placements in pixels, because each placement keeps only the
    // text after the tabs.
    std::vector<int64_t> indents;
    int64_t w = 0;
    for (const TMeasuredLine& line : Lines) {
        const size_t t = LeadingTabs(line.Text);
        TTextLinePlacement place;
        place.Text = line.Text.substr(t);
        place.Width = Measure(place.Text);
        w = std::max<int64_t>(w, place.Width);
        indents.push_back(int64_t(t) * TabIndent);
        out.Lines.push_back(std::move(place));
    }
    out.Width = w + Margin;
    for (size_t i = 0; i < out.Lines.size(); ++i) {
        TTextLinePlacement& place = out.Lines[i];
        // Left lines sit 1 pixel in. Right lines end at w plus their indent, and centred lines
        // take half the spare width plus their indent.
        int64_t x = indents[i] + 1;
        if (Lines[i].Align == taRightJustify)
            x = w - place.Width + indents[i];
        else if (Lines[i].Align == taCenter)
            x = SafeRound(double(w - place.Width) / 2) + indents[i];
        // Indents are bounded by the line's own length, far inside 32 bits.
        place.X = int32_t(std::min<int64_t>(x, INT32_MAX));
        // The first line sits 5 pixels down, half of the Margin that Height adds.
        place.Y = int32_t(std::min<int64_t>(5 + int64_t(i) * LineHeight, INT32_MAX));
        // Width grows so that an indented line's right edge still fits, because w excludes
        // indents.
        out.Width = std::max(out.Width, x + place.Width);
    }
    // Computed in 64 bits, so a huge line count cannot overflow before CheckTextPictureSize sees
    // it.
    out.Height = int64_t(LineHeight) * int64_t(Lines.size()) + Margin;
    return out;
}

namespace {

// Measured a piece at a time, so that a paragraph of megabytes is never shaped whole and
// the sum can stop once it is past what the picture holds.
constexpr size_t MeasureChunk = 4096;

// Width of Text in pieces, stopping once it passes Limit.
int64_t MeasureUpTo(std::string_view Text, int64_t Limit, const std::function<int32_t(const std::string&)>& Measure)
{
    // Empty text gives 0. The sum may pass Limit by up to one piece, so callers test only whether
    // it exceeds Limit.
    int64_t width = 0;
    while (!Text.empty() && width <= Limit) {
        size_t n = std::min(Text.size(), MeasureChunk);
        // Backs off over UTF-8 continuation bytes (10xxxxxx) so that a piece ends before a
        // character's first byte; n > 1 keeps each piece at least one byte long, so the loop
        // always advances.
        while (n < Text.size() && n > 1 && (uint8_t(Text[n]) & 0xC0) == 0x80)
            --n; // never split a character
        width += Measure(std::string(Text.substr(0, n)));
        Text.remove_prefix(n);
    }
    return width;
}

// Only ASCII whitespace separates words; other bytes, including those of multibyte characters,
// count as part of a word.
bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\v' || C == '\f'; }

size_t SkipBlanks(std::string_view Text, size_t At)
{
    while (At < Text.size() && IsBlank(Text[At]))
        ++At;
    return At;
}

size_t WordEnd(std::string_view Text, size_t At)
{
    while (At < Text.size() && !IsBlank(Text[At]))
        ++At;
    return At;
}

// Whether a word of Text is wider than Limit. Whole words are measured together in
// pieces of up to MeasureChunk bytes (a word cannot be wider than a piece holding it),
// and only a piece wider than Limit word by word, so an ordinary text costs one
// measuring and a word of megabytes no more than Limit's worth of it.
bool HasWordWiderThan(std::string_view Text, int64_t Limit, const std::function<int32_t(const std::string&)>& Measure)
{
    // Starting at a word, the inner loop adds the following words while the span from At to that
    // word's end stays within MeasureChunk. A single word longer than a chunk still forms a piece
    // by itself.
    for (size_t At = SkipBlanks(Text, 0); At < Text.size(); At = SkipBlanks(Text, At)) {
        size_t End = WordEnd(Text, At);
        for (size_t Next = SkipBlanks(Text, End); Next < Text.size(); Next = SkipBlanks(Text, End)) {
            const size_t After = WordEnd(Text, Next);
            if (After - At > MeasureChunk)
                break;
            End = After;
        }
        const std::string_view Piece = Text.substr(At, End - At);
        // Only when the whole piece is over Limit is each of its words measured alone, and each of
        // those measurements stops once it passes Limit.
        if (MeasureUpTo(Piece, Limit, Measure) > Limit)
            for (size_t W = 0; W < Piece.size(); W = SkipBlanks(Piece, WordEnd(Piece, W)))
                if (MeasureUpTo(Piece.substr(W, WordEnd(Piece, W) - W), Limit, Measure) > Limit)
                    return true;
        At = End;
    }
    return false;
}

} // namespace

// These messages are thrown as EOutOfResources, and callers show them with ShowMessage.
const char* const TextTooLongMessage = "This text is too long for a text layer";
const char* const TextTooManyLinesMessage = "This text has too many lines for a text layer";

// Height is tested first, so text with too many lines gets its own message. The area product is
// taken in 64 bits.
void CheckTextPictureSize(int64_t Width, int64_t Height)
{
    if (Height > MaxPixelSide)
        throw EOutOfResources(TextTooManyLinesMessage);
    if (Width > MaxPixelSide || Width * Height > MaxTextPixels)
        throw EOutOfResources(TextTooLongMessage);
}

// Works on paragraphs before the edit has wrapped them, so it bounds the text rather than its
// final layout.
void CheckTextFitsPicture(const TTextParagraphs& Text, int32_t LineHeight,
                          const std::function<int32_t(const std::string&)>& Measure)
{
    // Clamping to at least 1 keeps the division below defined when the font reports zero height.
    const int64_t h = std::max(LineHeight, 1);
    if (h * Text.Count + Margin > MaxPixelSide)
        throw EOutOfResources(TextTooManyLinesMessage);
    // The most line width the picture holds: at least a line a paragraph, each as wide
    // as the widest plus the margin, so the picture has at least (total + 10 * count) * h
    // pixels.
    const int64_t widthCap = MaxTextPixels / h - Margin * Text.Count;
    // A single word wider than this cannot be wrapped into any picture, because no side may exceed
    // MaxPixelSide and the layout adds Margin.
    const int64_t wordCap = MaxPixelSide - Margin;
    int64_t total = 0;
    for (const TRtfParagraph& para : Text.Document.Paragraphs) {
        const std::string text = para.PlainText();
        // Leading tabs are left out, matching LayOutTextLines, which turns them into indents.
        const std::string_view ink = std::string_view(text).substr(LeadingTabs(text));
        // The measuring stops at the larger of the remaining budget and wordCap, so a paragraph is
        // measured far enough to tell whether it could hold an over-wide word.
        const int64_t w = MeasureUpTo(ink, std::max(widthCap - total, wordCap), Measure);
        total += w;
        // A paragraph wider than wordCap can still wrap, so it is refused only when one of its
        // words alone is wider than wordCap; the word search runs only in that case.
        if (total > widthCap || (w > wordCap && HasWordWiderThan(ink, wordCap, Measure)))
            throw EOutOfResources(TextTooLongMessage);
    }
}

// Appends Ext unless Name already ends with it, ignoring case: "Note.TXT" stays as it is and
// "note" becomes "note.txt". Ext is compared as given, and the callers pass it in lower case.
std::string TextFileName(const std::string& Name, const std::string& Ext)
{
    const std::string lower = LowerCase(Name);
    const bool has = lower.size() >= Ext.size() && lower.compare(lower.size() - Ext.size(), Ext.size(), Ext) == 0;
    return has ? Name : Name + Ext;
}

// ---- The dialog ---------------------------------------------------------------------

TTexter::TTexter(QWidget* Owner, IMainForm& MainWindow)
    : TDialogForm("TTexter", Owner), MainForm(MainWindow), FontDialog1(std::make_unique<TFontDialog>()),
      ColorDialog1(std::make_unique<TColorDialog>()), OpenDialog1(std::make_unique<TOpenDialog>()),
      SaveDialog1(std::make_unique<TSaveDialog>())
{
    SetCaption("Add Text");
    // Each filter is a description|patterns pair; the order of the pairs sets FilterIndex.
    OpenDialog1->Filter = "Supported files|*.txt; *.rtf|Text|*.txt|RTF files|*.rtf";
    SaveDialog1->Filter = "RTF files|*.rtf|Text files|*.txt";

    Rtf = new TRichEdit(this);
    Rtf->SetParagraphs({"Text"});
    Rtf->setMinimumSize(360, 200);
    BuildToolBar();

    CheckBox1 = new QCheckBox("Interpolation", this);
    Alpha = new QCheckBox("Transparent background ", this);
    Peren = new QCheckBox("Transfer words", this);
    // All three options start checked: interpolation, transparent background and word wrap.
    for (QCheckBox* box : {CheckBox1, Alpha, Peren})
        box->setChecked(true);
    connect(Peren, &QCheckBox::clicked, this, [this] { SafeCall([this] { PerenClick(); }, this); });

    ImageControl = new TImage32(this);
    ImageControl->setFixedSize(96, 48);
    ImageControl->SetScale(1);
    ImageControl->FitBitmapToControl(true, 0xFF000000u);

    // OK closes with mrOk unless Button1Click resets the modal result; Preview uses mrNone, so the
    // dialog stays open.
    Button1 = AddButton("OK", mrOk, [this] { Button1Click(); });
    Button2 = AddButton("Cancel", mrCancel);
    Button3 = AddButton("Preview", mrNone, [this] { Button3Click(); });

    auto* options = new QHBoxLayout;
    options->addWidget(ImageControl);
    options->addWidget(CheckBox1);
    options->addWidget(Alpha);
    options->addWidget(Peren);
    options->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {Button1, Button2, Button3})
        buttons->addWidget(b);
    auto* main = new QVBoxLayout(this);
    main->addWidget(ToolBar1);
    main->addWidget(Rtf, 1);
    main->addLayout(options);
    main->addLayout(buttons);
    // Laid out now, so that a render before the first showing wraps at the edit's width.
    resize(sizeHint());
    main->activate();
}

TTexter::~TTexter() = default;

// Adds the button to ToolBar1's layout, so BuildToolBar must create that row first. A null Handler
// leaves the click unconnected for the caller to wire, as the alignment buttons are.
QToolButton* TTexter::AddTool(const std::string& Hint, TTexterIcon Icon, void (TTexter::*Handler)(), TToolKind Kind)
{
    auto* b = new QToolButton(ToolBar1);
    b->setIcon(DrawnIcon(Icon));
    b->setToolTip(QString::fromStdString(Hint));
    b->setAutoRaise(true);
    b->setIconSize(QSize(16, 16));
    b->setFixedSize(24, 24);
    b->setCheckable(Kind == tkCheck);
    if (Handler)
        connect(b, &QToolButton::clicked, this,
                [this, Handler] { SafeCall([this, Handler] { (this->*Handler)(); }, this); });
    ToolBar1->layout()->addWidget(b);
    return b;
}

void TTexter::BuildToolBar()
{
    ToolBar1 = new QWidget(this);
    auto* row = new QHBoxLayout(ToolBar1);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The order of the AddTool calls is the left-to-right order of the buttons on the toolbar.
    ToolButton7 = AddTool("New", TTexterIcon::New, &TTexter::ToolButton7Click);
    ToolButton6 = AddTool("Load From File", TTexterIcon::Open, &TTexter::ToolButton6Click);
    ToolButton3 = AddTool("Save", TTexterIcon::Save, &TTexter::ToolButton3Click);
    row->addSpacing(8);
    ToolButton4 = AddTool("Font Properties", TTexterIcon::Font, &TTexter::ToolButton4Click);
    BoldButton = AddTool("Bold", TTexterIcon::Bold, &TTexter::BoldButtonClick, tkCheck);
    ItBut = AddTool("Italic", TTexterIcon::Italic, &TTexter::ItButClick, tkCheck);
    Under = AddTool("Underline", TTexterIcon::Underline, &TTexter::UnderClick, tkCheck);
    ToolButton11 = AddTool("Font Color", TTexterIcon::FontColor, &TTexter::ToolButton11Click);
    ToolButton5 = AddTool("Background Color", TTexterIcon::BackColor, &TTexter::ToolButton5Click);
    row->addSpacing(8);
    ToolButton12 = AddTool("Left", TTexterIcon::Left, nullptr, tkCheck);
    ToolButton13 = AddTool("Center", TTexterIcon::Centre, nullptr, tkCheck);
    ToolButton14 = AddTool("Right", TTexterIcon::Right, nullptr, tkCheck);
    // The exclusive group keeps exactly one alignment button pressed, and Left starts pressed.
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    const std::pair<QToolButton*, TAlignment> aligns[] = {
        {ToolButton12, taLeftJustify}, {ToolButton13, taCenter}, {ToolButton14, taRightJustify}};
    for (auto [button, align] : aligns) {
        group->addButton(button);
        connect(button, &QToolButton::clicked, this,
                [this, a = align] { SafeCall([this, a] { AlignClick(a); }, this); });
    }
    ToolButton12->setChecked(true);
    row->addStretch();
}

// ---- ITextLayerSource ----------------------------------------------------------------

TBitmap32* TTexter::Image() { return ImageControl->Bitmap(); }
bool TTexter::TransparentBackground() { return Alpha->isChecked(); }
// The text's background colour is the edit's own colour.
TColor TTexter::BackgroundColor() { return Rtf->Color(); }
bool TTexter::Interpolation() { return CheckBox1->isChecked(); }

// ---- Rendering ------------------------------------------------------------------------

TTextLayout TTexter::LayOutText()
{
    TBitmap32* B = Image();
    // The bitmap takes the edit's font so that the widths measured here match what RenderIt draws.
    B->SetFont(Rtf->Font());
    std::vector<TMeasuredLine> lines;
    // Display lines are the edit's wrapped lines, so the "Transfer words" wrap setting changes the
    // layout.
    for (const TDisplayLine& line : Rtf->DisplayLines())
        lines.push_back({line.Text, Rtf->ParagraphAlignment(line.Paragraph)});
    // Every line uses the first line's height; with no lines the height is 0, and the picture is
    // Margin high.
    const int32_t h = lines.empty() ? 0 : B->TextHeight(lines.front().Text);
    TTextLayout layout = LayOutTextLines(lines, h, [B](const std::string& S) { return B->TextWidth(S); });
    // Throws before RenderIt calls SetSize, so oversized text never allocates a bitmap.
    CheckTextPictureSize(layout.Width, layout.Height);
    return layout;
}

void TTexter::RenderIt(int32_t Mode)
{
    const TTextLayout layout = LayOutText();
    TBitmap32* B = Image();
    B->SetSize(int32_t(layout.Width), int32_t(layout.Height));
    TColor32 color = 0xFFFFFFFFu;
    // The mask pass clears to 0 and draws the letters in white.
    if (Mode == TextRenderMask) {
        B->ClearTo(0);
    } else {
        color = WinColorToColor32(Rtf->Font()->Color()) | 0xFF000000u;
        // With a transparent background the colour pass is a single fill in the text colour, and
        // the letters' shape comes from the mask pass.
        if (Alpha->isChecked()) {
            B->ClearTo(color); // the letters' shape comes from the mask pass
            return;
        }
        B->ClearTo(WinColorToColor32(Rtf->Color()) | 0xFF000000u);
    }
    // Counts only the passes that actually draw letters.
    ++FLetterRenders;
    for (const TTextLinePlacement& line : layout.Lines)
        B->DrawTextAA(line.X, line.Y, line.Text, FAntialias, color);
}

// The layer's own render (AddRenderedTextLayer) draws the letters once: with a transparent
// background it starts from the colour picture, which is one fill; with an opaque one it
// renders the colour picture itself, so the text is only judged here.
bool TTexter::RenderForLayer()
{
    // With an opaque background and LayerTools present, only the layout is checked, since
    // AddRenderedTextLayer renders the colour picture itself. Returns false after showing the
    // refusal.
    try {
        if (Alpha->isChecked() || !LayerTools)
            RenderIt(TextRenderNormal);
        else
            LayOutText();
        return true;
    } catch (const Exception& e) {
        ShowMessage(e.Message());
        return false;
    }
}

// ---- Dialog behaviour -----------------------------------------------------------------

void TTexter::FormActivate()
{
    // Each activation resets the antialias mode to 0 and the colour dialog's colour to white.
    FAntialias = 0;
    ColorDialog1->Color = clWhite;
    try {
        RenderIt(TextRenderNormal);
    } catch (const Exception& e) {
        ShowMessage(e.Message()); // the text can still be edited down to size
    }
    Rtf->SetWordWrap(Peren->isChecked());
}

void TTexter::FormClose()
{
    // Any close but OK takes the preview layer away, the title bar's included.
    if (ModalResult() == mrOk || !LayerTools)
        return;
    // A preview layer exists only when the layer count is above the count recorded when the text
    // tool opened.
    if (MainForm.View()->Layers()->Count() > MainForm.LayerCountBeforeText())
        LayerTools->DeletePreviewLayer();
}

void TTexter::Button1Click()
{
    if (!RenderForLayer()) {
        SetModalResult(mrNone); // refused: the dialog stays open
        return;
    }
    // AddRenderedTextLayer replaces any earlier preview layer, so OK leaves a single text layer.
    if (LayerTools)
        LayerTools->AddRenderedTextLayer(*this);
}

void TTexter::Button3Click()
{
    if (RenderForLayer() && LayerTools)
        LayerTools->AddRenderedTextLayer(*this);
}

void TTexter::ToolButton7Click() { Rtf->Clear(); }

void TTexter::ToolButton6Click()
{
    if (!OpenDialog1->Execute())
        return;
    // Judged with the render's own metrics before the edit builds the text: a text the
    // picture cannot hold would only cost time and memory to show.
    TBitmap32* B = Image();
    B->SetFont(Rtf->Font());
    // The line height is measured on a sample word in the render's font and kept at least 1.
    const int32_t h = std::max(B->TextHeight("Text"), 1);
    // The limit passed is the number of lines of height h that the picture's greatest side can
    // hold.
    const TTextParagraphs text = TRichEdit::ReadTextFile(OpenDialog1->FileName, size_t((MaxPixelSide - Margin) / h));
    try {
        CheckTextFitsPicture(text, h, [B](const std::string& S) { return B->TextWidth(S); });
    } catch (const EOutOfResources& e) {
        ShowMessage(e.Message()); // the edit keeps its text
        return;
    }
    // The layer is drawn in the edit's one font and colour: the file's own are not shown.
    Rtf->SetText(text.Document);
}

void TTexter::ToolButton3Click()
{
    if (!SaveDialog1->Execute() || SaveDialog1->FileName.empty())
        return;
    // FilterIndex counts from 1 in the filter's order, so 2 means "Text files".
    const bool plain = SaveDialog1->FilterIndex == 2;
    // The extension is added before ConfirmReplace, so the check is made on the name that will
    // actually be written.
    const std::string name = TextFileName(SaveDialog1->FileName, plain ? ".txt" : ".rtf");
    if (ConfirmReplace(name))
        Rtf->SaveToFile(name, plain ? tfPlainText : tfRichText);
}

void TTexter::ToolButton4Click()
{
    if (!FontDialog1->Execute())
        return;
    Rtf->SetFont(FontDialog1->Font());
    // The style buttons are set to match the font just chosen.
    BoldButton->setChecked(Rtf->Font()->Style() & fsBold);
    ItBut->setChecked(Rtf->Font()->Style() & fsItalic);
    Under->setChecked(Rtf->Font()->Style() & fsUnderline);
}

void TTexter::ToggleEditorStyle(TFontStyle Style, QToolButton* Button)
{
    TFont* f = Rtf->Font();
    // The XOR flips only the given style bit and leaves the other styles as they were.
    f->SetStyle(TFontStyles(f->Style() ^ Style));
    Button->setChecked(f->Style() & Style);
}

void TTexter::BoldButtonClick()
{
    TFont* d = FontDialog1->Font();
    // Also flips bold in the font dialog's font, so that the dialog's bold setting follows the
    // Bold button.
    d->SetStyle(TFontStyles(d->Style() ^ fsBold));
    ToggleEditorStyle(fsBold, BoldButton);
}

void TTexter::ItButClick() { ToggleEditorStyle(fsItalic, ItBut); }
void TTexter::UnderClick() { ToggleEditorStyle(fsUnderline, Under); }

void TTexter::ToolButton11Click()
{
    if (!ColorDialog1->Execute())
        return;
    // The dialog's font takes the colour too, so that the font dialog keeps the colour picked
    // here. ColorDialog1 is shared with the background button.
    Rtf->Font()->SetColor(ColorDialog1->Color);
    FontDialog1->Font()->SetColor(ColorDialog1->Color);
}

void TTexter::ToolButton5Click()
{
    if (ColorDialog1->Execute())
        Rtf->SetColor(ColorDialog1->Color);
}

void TTexter::AlignClick(TAlignment Value)
{
    Rtf->SetAlignment(Value);
    // Any alignment other than centre or right presses the Left button.
    QToolButton* pressed = Value == taCenter ? ToolButton13 : Value == taRightJustify ? ToolButton14 : ToolButton12;
    pressed->setChecked(true);
}

// Changing the wrap changes the edit's display lines, and so the next layout.
void TTexter::PerenClick() { Rtf->SetWordWrap(Peren->isChecked()); }

} // namespace kv
