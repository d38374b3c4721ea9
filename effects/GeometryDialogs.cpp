/*
 * Rotates the selected picture layer, resizes the background together with its layers, changes the
 * canvas size with an optional crop drawn on a preview, and crops a layer. Rotate keeps an exact
 * copy of the layer from activation, so every preview and OK start from it, and any way out other
 * than an accepted OK puts the copy back. The two size dialogs share one rule: fields the keyboard
 * has not changed still stand for the picture's own size, tracked through TKeyWatch, TSizeKey and
 * the values shown at activation. Each OK checks the size with RefusedSize before it saves an undo
 * record.
 */
#include "effects/GeometryDialogs.h"

#include "effects/BackgroundGroup.h"
#include "effects/DialogParts.h"
#include "effects/MainWindowFace.h"
#include "fx/Adjustments.h"
#include "fx/GeometryRoutines.h"
#include "platform/Forms.h"
#include "platform/SysUtils.h"
#include "raster/Raster32_Image.h"
#include "raster/Raster32_Layers.h"
#include "widgets/LbButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace kv {

namespace {

const char* const AngleRangeMessage = "Значения могут лежать в диапазоне от -180 до 180 градусов.";

// The inner clamp keeps very large ratios in range before rounding, and the result always lies in
// 1..MaxDialogSide: 0.4 rounds to 0 and comes back as 1.
int32_t ClampSide(double V) { return std::clamp(RoundHalfEven(std::clamp(V, -1e9, 1e9)), 1, MaxDialogSide); }

// The size the fields ask for; fields that no key changed and that are still as
// activation wrote them keep the picture's own size, which may lie beyond their range.
TPoint ChosenSize(const QSpinBox* WidthBox, const QSpinBox* HeightBox, int32_t ShownW, int32_t ShownH, bool Typed,
                  const TBitmap32& Picture)
{
    // A picture larger than the fields' range shows clamped values; if the user only opens the
    // dialog and confirms, the picture's true size is kept, not the clamped pair.
    if (!Typed && WidthBox->value() == ShownW && HeightBox->value() == ShownH)
        return TPoint{Picture.Width(), Picture.Height()};
    return TPoint{WidthBox->value(), HeightBox->value()};
}

// The side linked by the ratio to a side just set. Until a key changed a field, a side
// back at the value activation showed gets the other side activation showed: the pair
// then stands again for the picture's own size, which the ratio alone would not give
// back once a side was clamped.
int32_t LinkedSide(int32_t Value, int32_t Shown, int32_t ShownOther, bool Typed, double ByRatio)
{
    // Example: the dialog shows 800 x 600, and the width is stepped to 900 and back to 800 without
    // typing; the height returns to exactly 600, not 800 / ratio.
    return !Typed && Value == Shown ? ShownOther : ClampSide(ByRatio);
}

// Notes the key down on a size field, so that its change handler can tell a change the
// keyboard made (typing, the arrow keys) from the program's, and from Return, which
// only commits the text.
class TKeyWatch : public QObject {
public:
    TKeyWatch(QSpinBox* Field, TSizeKey& Key) : QObject(Field), FField(Field), FKey(Key)
    {
        Field->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* Event) override
    {
        // The field's text at key down is noted so that TSizeKey::Changed can compare against it;
        // Return leaves the text as it was and so does not count as typing.
        if (Event->type() == QEvent::KeyPress)
            FKey = TSizeKey{FField, FField->text()};
        else if (Event->type() == QEvent::KeyRelease)
            FKey = TSizeKey{};
        // Returning false lets the field go on handling every key itself.
        return false;
    }

private:
    QSpinBox* FField;
    // Refers to the dialog's FKey; the watch is a child of the field and is destroyed along with
    // it.
    TSizeKey& FKey;
};

// Refused sizes are answered before anything (an undo copy included) changes.
bool SizeAccepted(int64_t W, int64_t H)
{
    // An empty message means the size is accepted; otherwise the message is shown and the caller
    // stops.
    const std::string refused = RefusedSize(W, H);
    if (refused.empty())
        return true;
    ShowMessage(refused);
    return false;
}

} // namespace

// True only for the field the key went down on, and only when its text now differs from the text
// it had at that key down.
bool TSizeKey::Changed(const QSpinBox* Box) const { return Field == Box && Box->text() != Text; }

TBitmapLayer* SelectedPictureLayer(IMainForm& Main) { return dynamic_cast<TBitmapLayer*>(Main.SelectedLayer()); }

void ReselectLayer(IMainForm& Main, TPositionedLayer* Layer)
{
    // Selecting null first makes the last call a real change of selection, even when Layer was
    // already the selected one.
    Main.SetSelection(nullptr);
    Main.View()->SetMouseCapture(false);
    Main.SetSelection(Layer);
}

// ---- TPovor ---------------------------------------------------------------------------------

TPovor::TPovor(QWidget* Owner, IMainForm& MainWindow) : TDialogForm("TPovor", Owner), MainForm(MainWindow)
{
    SetCaption("Rotate");
    SetDialogBorder();
    auto* box = new QGroupBox("Angle", this);
    Angle = new QSlider(Qt::Horizontal, box);
    Angle->setRange(-180, 180);
    Edit1 = new QLineEdit("0", box);
    auto* bl = new QHBoxLayout(box);
    bl->addWidget(Angle, 1);
    bl->addWidget(Edit1);
    Inter = new QCheckBox("Bilinear interpolation", this);
    Inter->setChecked(true);
    auto* main = new QVBoxLayout(this);
    main->addWidget(box);
    main->addWidget(Inter);
    main->addLayout(
        ButtonRow({AddButton("Preview", mrNone, Safe(this, &TPovor::Button3Click)),
                   AddButton("OK", mrOk, Safe(this, &TPovor::Button4Click)), AddButton("Cancel", mrCancel)}));
    // The slider writes the edit with the edit's signals blocked and the edit writes the slider
    // with the slider's blocked, so neither change echoes back; textEdited also fires only for the
    // user's own edits.
    connect(Angle, &QSlider::valueChanged, this, Safe(this, &TPovor::AngleChange));
    connect(Edit1, &QLineEdit::textEdited, this, Safe(this, &TPovor::Edit1Change));
}

TPovor::~TPovor() = default;

void TPovor::AngleChange()
{
    QSignalBlocker block(Edit1);
    Edit1->setText(QString::number(Angle->value()));
}

void TPovor::Edit1Change()
{
    const std::string text = Edit1->text().toStdString();
    // A sign alone is a negative angle still being typed.
    if (text.empty() || text == "-")
        return;
    // Out-of-range text leaves the slider where it was and shows the range message.
    const int32_t v = StrToInt(text);
    if (v < -180 || v > 180) {
        ShowMessage(AngleRangeMessage);
        return;
    }
    QSignalBlocker block(Angle);
    Angle->setValue(v);
}

// Gives Preview and OK the angle from the edit, or nothing after telling the user why: a text that
// fails to convert shows the converter's message, and a value outside -180..180 shows the range
// message.
std::optional<int32_t> TPovor::EditAngle()
{
    try {
        const int32_t v = StrToInt(Edit1->text().toStdString());
        if (v >= -180 && v <= 180)
            return v;
        ShowMessage(AngleRangeMessage);
    } catch (const EConvertError& E) {
        ShowMessage(E.Message());
    }
    return std::nullopt;
}

void TPovor::FormActivate()
{
    // The copy from any earlier showing is dropped first, so with no picture layer selected FKept
    // stays empty and every button does nothing.
    FKept.reset();
    FLayer = SelectedPictureLayer(MainForm);
    if (!FLayer)
        return;
    FKept = std::make_unique<TBitmap32>();
    // The copy is taken once per showing and every preview restores from it, so previews never add
    // up.
    FKept->Assign(FLayer->Bitmap());
    FKeptPlacement = FLayer->Placement();
}

// The layer as it was at activation, pixels exactly, and its placement.
void TPovor::RestoreKept()
{
    if (!FLayer || !FKept || SelectedPictureLayer(MainForm) != FLayer)
        return;
    // The restore works from a fresh copy, so FKept itself stays intact for the next preview or
    // for the close.
    TBitmap32 copy;
    copy.Assign(FKept.get());
    ReplacePixels(*FLayer->Bitmap(), copy);
    FLayer->SetPlacement(FKeptPlacement);
}

void TPovor::Button1Click()
{
    if (!FLayer || !FKept || SelectedPictureLayer(MainForm) != FLayer)
        return;
    if (const auto angle = EditAngle())
        Rotate(*angle);
}

void TPovor::Rotate(int32_t AngleDegrees)
{
    // Each rotation starts from the activation copy, so a preview at 30 degrees followed by one at
    // 45 gives 45, not 75.
    RestoreKept();
    if (LayerTools)
        LayerTools->ResampleLayerToPlacement();
    const TSingleRect P = FLayer->Placement();
    const TRotatedSize size = RotateBitmap(*FLayer->Bitmap(), AngleDegrees,
                                           Inter->isChecked() ? TResampling::Bilinear : TResampling::Nearest);
    FLayer->Bitmap()->Changed();
    // The placement keeps its top-left corner and takes the size that RotateBitmap reports.
    FLayer->SetPlacement(TSingleRect{P.Left, P.Top, float(P.Left + size.NW), float(P.Top + size.NH)});
    ReselectLayer(MainForm, FLayer);
}

void TPovor::Button3Click() { Button1Click(); }

void TPovor::Button4Click()
{
    if (!FLayer || !FKept || SelectedPictureLayer(MainForm) != FLayer)
        return;
    // The angle is what the edit shows; one it cannot be keeps the dialog open.
    const auto angle = EditAngle();
    if (!angle) {
        SetModalResult(mrNone);
        return;
    }
    RestoreKept();
    // The size the rotation will make, from the size the rescale gives the bitmap.
    const TSingleRect P = FLayer->Placement();
    // Example: a placement from 10.4 to 110.6 rounds to 10 and 111, giving a width of 101; a
    // placement of zero width still counts as 1.
    const int32_t W = std::max(std::abs(RoundHalfEven(P.Right) - RoundHalfEven(P.Left)), 1);
    const int32_t H = std::max(std::abs(RoundHalfEven(P.Bottom) - RoundHalfEven(P.Top)), 1);
    const TRotatedSize size = RotatedSize(W, H, *angle);
    // If the size is refused, FKept stays in place, so closing the dialog gives the layer back
    // unrotated.
    if (!SizeAccepted(RoundHalfEven(size.NW), RoundHalfEven(size.NH)))
        return;
    // The undo record is saved after RestoreKept, so it holds the layer as it was at activation
    // rather than a preview.
    MainForm.SaveUndoGeometry();
    Rotate(*angle);
    FKept.reset(); // the rotation stays
}

void TPovor::FormClose()
{
    // The copy is gone only when OK's rotation stayed; any other way out gives the layer back.
    if (FKept) {
        RestoreKept();
        if (FLayer && SelectedPictureLayer(MainForm) == FLayer)
            ReselectLayer(MainForm, FLayer);
    }
    FKept.reset();
    FLayer = nullptr;
}

// ---- TRasm ----------------------------------------------------------------------------------

TRasm::TRasm(QWidget* Owner, IMainForm& MainWindow) : TDialogForm("TRasm", Owner), MainForm(MainWindow)
{
    SetCaption("Image Size");
    SetDialogBorder();
    auto* box = new QGroupBox("Size", this);
    QGridLayout* g = AddSizeRows(box, MaxDialogSide, 640, 480, UpDown1, UpDown2);
    UpDown3 = new QSpinBox(box);
    // The largest picture the fields allow, 10000 x 10000, is 390,625 kilobytes: the
    // field shows the true size rather than a clamped one it would feed back.
    UpDown3->setRange(1, 390625);
    g->addWidget(new QLabel("Size", box), 2, 0);
    g->addWidget(UpDown3, 2, 1);
    g->addWidget(new QLabel("KByte", box), 2, 2);
    Prop = new QCheckBox("Keep proportion", box);
    Prop->setChecked(true);
    g->addWidget(Prop, 3, 0, 1, 3);
    Resample = new QComboBox(this);
    Resample->addItems({"Nearest", "Bilinear", "Spline"});
    auto* main = new QVBoxLayout(this);
    main->addWidget(box);
    main->addWidget(new QLabel("Resampling method:", this));
    main->addWidget(Resample);
    main->addLayout(ButtonRow({AddButton("OK", mrOk, [this] { SafeCall([this] { Button1Click(); }, this); }),
                               AddButton("Cancel", mrCancel)}));
    connect(UpDown1, &QSpinBox::valueChanged, this, Safe(this, &TRasm::Edit1Change));
    connect(UpDown2, &QSpinBox::valueChanged, this, Safe(this, &TRasm::Edit2Change));
    connect(UpDown3, &QSpinBox::valueChanged, this, Safe(this, &TRasm::Edit3Change));
    // Every field gets a key watch that feeds FKey, which the change handlers read to tell typing
    // apart from changes the program makes.
    for (QSpinBox* field : {UpDown1, UpDown2, UpDown3})
        new TKeyWatch(field, FKey);
}

TRasm::~TRasm() = default;

void TRasm::WriteSize(int32_t W, int32_t H)
{
    // All three fields are blocked while they are written, so writing one of them does not
    // re-enter the handlers of the others.
    QSignalBlocker a(UpDown1), b(UpDown2), c(UpDown3);
    UpDown1->setValue(W);
    UpDown2->setValue(H);
    // The kilobytes count four bytes per pixel and are rounded, and they are read back from the
    // fields after clamping: 640 x 480 gives 640*480*4/1024 = 1200.
    UpDown3->setValue(RoundHalfEven(double(UpDown1->value()) * UpDown2->value() * 4 / 1024));
}

void TRasm::FormActivate()
{
    TBitmap32* bg = MainForm.View()->Bitmap();
    const int32_t W = bg ? bg->Width() : 0, H = bg ? bg->Height() : 0;
    // Without a picture the ratio is 0, which turns off the linking of the two sides.
    FRatio = W > 0 && H > 0 ? double(W) / H : 0;
    {
        QSignalBlocker block(Resample);
        Resample->setCurrentIndex(0);
    }
    WriteSize(W, H);
    // The shown values are read back from the fields, so they are the clamped ones that ChosenSize
    // and LinkedSide compare against.
    FShownW = UpDown1->value();
    FShownH = UpDown2->value();
    FKey = TSizeKey{};
    FTyped = false;
}

void TRasm::Edit1Change()
{
    // Once any key has changed a field, FTyped stays set until the next activation.
    FTyped = FTyped || FKey.Changed(UpDown1);
    int32_t H = UpDown2->value();
    if (FRatio != 0 && Prop->isChecked())
        H = LinkedSide(UpDown1->value(), FShownW, FShownH, FTyped, UpDown1->value() / FRatio);
    WriteSize(UpDown1->value(), H);
}

void TRasm::Edit2Change()
{
    FTyped = FTyped || FKey.Changed(UpDown2);
    int32_t W = UpDown1->value();
    if (FRatio != 0 && Prop->isChecked())
        W = LinkedSide(UpDown2->value(), FShownH, FShownW, FTyped, UpDown2->value() * FRatio);
    WriteSize(W, UpDown2->value());
}

void TRasm::Edit3Change()
{
    FTyped = FTyped || FKey.Changed(UpDown3);
    TBitmap32* bg = MainForm.View()->Bitmap();
    if (!bg || bg->IsEmpty() || UpDown3->value() < 1)
        return;
    const double W0 = bg->Width(), H0 = bg->Height();
    // k is the scale per side that gives the asked kilobytes: for a 1000 x 1000 picture (3906.25
    // KB) and 977 KB, k = sqrt(3906.25/977) is about 2.0, so each side becomes about 500.
    const double k = std::sqrt((W0 * H0 * 4 / 1024) / UpDown3->value());
    // The KB field is left as typed; only the sides are written, with their handlers blocked.
    QSignalBlocker a(UpDown1), b(UpDown2);
    UpDown1->setValue(ClampSide(W0 / k));
    UpDown2->setValue(ClampSide(H0 / k));
}

bool TRasm::Button1Click()
{
    TBitmap32* bg = MainForm.View()->Bitmap();
    const TPoint chosen = ChosenSize(UpDown1, UpDown2, FShownW, FShownH, FTyped, *bg);
    const int32_t NW = chosen.X, NH = chosen.Y;
    if (!SizeAccepted(NW, NH))
        return false;
    const int32_t W = bg->Width(), H = bg->Height();
    // An empty picture or an unchanged size still saves a size undo record and reports success,
    // without touching any pixels.
    if (bg->IsEmpty() || (NW == W && NH == H)) {
        MainForm.SaveUndoSize();
        return true;
    }
    // The combo's three items map by index onto these filters; the clamp turns an index of -1 (no
    // selection) into the first filter.
    static constexpr TStretchFilter filters[] = {sfNearest, sfLinear2, sfSpline};
    // The undo record takes the old picture's block once the new one is in place.
    TBitmap32 Old;
    ResizeBitmap(*bg, NW, NH, filters[std::clamp(Resample->currentIndex(), 0, 2)], Old);
    MainForm.SaveUndoSizeTaking(Old);
    // fx and fy are old size over new size, so dividing a coordinate by them scales it: going from
    // 640 to 320 wide gives fx = 2, and a left edge of 100 becomes 50.
    const double fx = double(W) / NW, fy = double(H) / NH;
    // Every placement is computed from the old ones first: a rubber band moves its target
    // when it moves, so scaling in list order could divide the target twice. The bands
    // go last and so agree with the targets they frame.
    TLayerCollection* layers = MainForm.View()->Layers();
    std::vector<std::pair<TPositionedLayer*, TSingleRect>> moves, bandMoves;
    for (int32_t i = 0; i < layers->Count(); ++i) {
        // Layers that are not positioned layers are left as they are.
        auto* L = dynamic_cast<TPositionedLayer*>(layers->Items(i));
        if (!L)
            continue;
        const TSingleRect P = L->Placement();
        // Each edge is rounded to a whole pixel after scaling.
        const TSingleRect N{float(RoundHalfEven(P.Left / fx)), float(RoundHalfEven(P.Top / fy)),
                            float(RoundHalfEven(P.Right / fx)), float(RoundHalfEven(P.Bottom / fy))};
        (dynamic_cast<TRubberbandLayer*>(L) ? bandMoves : moves).emplace_back(L, N);
    }
    for (const auto& [L, N] : moves)
        L->SetPlacement(N);
    for (const auto& [L, N] : bandMoves)
        L->SetPlacement(N);
    bg->Changed();
    return true;
}

// ---- THolst ---------------------------------------------------------------------------------

THolst::THolst(QWidget* Owner, IMainForm& MainWindow) : TDialogForm("THolst", Owner), MainForm(MainWindow)
{
    SetCaption("Canvas Size");
    SetDialogBorder();
    auto* box = new QGroupBox("Size", this);
    QGridLayout* g = AddSizeRows(box, MaxDialogSide, 640, 480, UpDown1, UpDown2);
    LbButton1 = new TLbButton(box);
    LbButton1->SetCaption("Crop Visual");
    LbButton1->OnClick = [this](TObject*) { LbButton1Click(); };
    g->addWidget(LbButton1, 2, 0, 1, 3);
    CheckBox1 = new QCheckBox("Place to Center", this);
    CheckBox1->setChecked(true);
    Panel2 = new TColorPanel(this, clWhite);
    auto* swatch = new QPushButton("Canvas Extension Color", this);
    connect(swatch, &QPushButton::clicked, this, Safe(this, &THolst::Panel2Click));
    Image321 = new TImage32(this);
    Image321->setFixedSize(290, 260);
    Image321->SetBitmapAlign(baCenter);
    Image321->SetScaleMode(smScale);
    Image321->SetCursor(crCross);
    Image321->hide();
    Image321->OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int32_t X, int32_t Y, TCustomLayer*) {
        Image321MouseDown(X, Y);
    };
    Image321->OnMouseMove = [this](TObject*, TShiftState, int32_t X, int32_t Y, TCustomLayer*) {
        Image321MouseMove(X, Y);
    };
    Image321->OnMouseUp = [this](TObject*, TMouseButton, TShiftState, int32_t, int32_t, TCustomLayer*) {
        Image321MouseUp();
    };
    // An extra layer on the preview paints the dragged rectangle over the picture each time the
    // preview is drawn.
    auto* painter = Image321->Layers()->Add<TCustomLayer>();
    painter->OnPaint = [this](TObject*, TBitmap32* Buffer) { PaintRect(Buffer); };
    Button3 = new QPushButton("Apply Selection", this);
    Button3->hide();
    connect(Button3, &QPushButton::clicked, this, Safe(this, &THolst::Button3Click));
    auto* left = new QVBoxLayout;
    left->addWidget(box);
    left->addWidget(CheckBox1);
    left->addWidget(Panel2);
    left->addWidget(swatch);
    left->addLayout(ButtonRow({AddButton("OK", mrOk, [this] { SafeCall([this] { Button1Click(); }, this); }),
                               AddButton("Cancel", mrCancel)}));
    auto* right = new QVBoxLayout;
    right->addWidget(Image321);
    right->addWidget(Button3);
    auto* main = new QHBoxLayout(this);
    main->addLayout(left);
    main->addLayout(right);
    connect(UpDown1, &QSpinBox::valueChanged, this, Safe(this, &THolst::Edit1Change));
    connect(UpDown2, &QSpinBox::valueChanged, this, Safe(this, &THolst::Edit2Change));
    for (QSpinBox* field : {UpDown1, UpDown2})
        new TKeyWatch(field, FKey);
}

THolst::~THolst() = default;

void THolst::WriteSize(int32_t W, int32_t H)
{
    QSignalBlocker a(UpDown1), b(UpDown2);
    UpDown1->setValue(W);
    UpDown2->setValue(H);
}

void THolst::FormActivate()
{
    // Each showing starts with the preview hidden and empty and with no crop drawn.
    Image321->Bitmap()->SetSize(0, 0);
    FCropVisual = false;
    FShown = FDragging = false;
    FCrop = TRect{};
    Image321->hide();
    Button3->hide();
    LbButton1->setEnabled(true);
    CheckBox1->setEnabled(true);
    // A window keeps its size when a child hides: without the preview the dialog is
    // laid out again at its own narrow size, or the left column stretches over the
    // width the preview had.
    layout()->activate();
    adjustSize();
    // Paired with ReleaseFlatImage in FormClose.
    MainForm.RenderFlattened();
    TBitmap32* bg = MainForm.View()->Bitmap();
    FRatio = bg->IsEmpty() ? 0 : double(bg->Width()) / bg->Height();
    // An empty background shows as 1 x 1, and its ratio of 0 turns linking off.
    WriteSize(std::max(bg->Width(), 1), std::max(bg->Height(), 1));
    FShownW = UpDown1->value();
    FShownH = UpDown2->value();
    FKey = TSizeKey{};
    FTyped = false;
}

void THolst::Edit1Change()
{
    FTyped = FTyped || FKey.Changed(UpDown1);
    if (FRatio != 0)
        WriteSize(UpDown1->value(), LinkedSide(UpDown1->value(), FShownW, FShownH, FTyped, UpDown1->value() / FRatio));
}

void THolst::Edit2Change()
{
    FTyped = FTyped || FKey.Changed(UpDown2);
    if (FRatio != 0)
        WriteSize(LinkedSide(UpDown2->value(), FShownH, FShownW, FTyped, UpDown2->value() * FRatio), UpDown2->value());
}

void THolst::Panel2Click()
{
    ColorDialog1.Color = Panel2->Color();
    if (ColorDialog1.Execute())
        Panel2->SetColor(ColorDialog1.Color);
}

void THolst::LbButton1Click()
{
    TBitmap32* flat = MainForm.FlatImage();
    if (!flat || flat->IsEmpty())
        return;
    FCropVisual = true;
    LbButton1->setEnabled(false);
    CheckBox1->setEnabled(false);
    Image321->show();
    Button3->show();
    Image321->Bitmap()->Assign(flat);
    const double W = flat->Width(), H = flat->Height();
    const double cw = Image321->width(), ch = Image321->height();
    // The scale fits the whole picture into the preview by its limiting side: a 1000 x 500 picture
    // in the 290 x 260 view is the wider in proportion, so FScaleS = 1000/290, about 3.45 picture
    // pixels per view pixel.
    FScaleS = W / H >= cw / ch ? W / cw : H / ch;
    Image321->SetScale(float(1 / FScaleS));
    // FX0 and FY0 mark the corner of the centred picture within the view: here (290 - 290) / 2 = 0
    // across and (260 - 145) / 2 = 57.5 down, which rounds half-even to 58.
    FX0 = RoundHalfEven((cw - W / FScaleS) / 2);
    FY0 = RoundHalfEven((ch - H / FScaleS) / 2);
}

void THolst::Image321MouseDown(int32_t X, int32_t Y)
{
    // A press starts a new rectangle at a single point and replaces any rectangle drawn before.
    FP1 = FP2 = TPoint{X, Y};
    FShown = FDragging = true;
    Image321->Invalidate();
}

void THolst::Image321MouseMove(int32_t X, int32_t Y)
{
    if (!FDragging)
        return;
    FP2 = TPoint{X, Y};
    Image321->Invalidate();
}

// Releasing only ends the drag; the rectangle stays shown for Apply Selection.
void THolst::Image321MouseUp() { FDragging = false; }

void THolst::PaintRect(TBitmap32* Buffer)
{
    // The corners are ordered so that a drag in any direction frames the same rectangle, and the
    // +1 makes the far pixels part of it.
    if (FShown)
        Buffer->FrameRectClipped(std::min(FP1.X, FP2.X), std::min(FP1.Y, FP2.Y), std::max(FP1.X, FP2.X) + 1,
                                 std::max(FP1.Y, FP2.Y) + 1, clBlack32);
}

void THolst::Button3Click()
{
    if (!FShown)
        return;
    const double mx = std::min(FP1.X, FP2.X), my = std::min(FP1.Y, FP2.Y);
    const double dx = std::abs(FP2.X - FP1.X), dy = std::abs(FP2.Y - FP1.Y);
    const double s = FScaleS;
    // View coordinates turn back into picture pixels by removing the centring offset and scaling
    // up: with FX0 = 0 and FScaleS = 2, a drag from x 10 to 60 gives picture columns 20 to 120.
    FCrop = TRect{RoundHalfEven((mx - FX0) * s), RoundHalfEven((my - FY0) * s), RoundHalfEven((mx - FX0 + dx) * s),
                  RoundHalfEven((my - FY0 + dy) * s)};
    // The fields take the rectangle's size, which Button1Click then uses exactly as it stands.
    WriteSize(ClampSide(dx * s), ClampSide(dy * s));
}

bool THolst::Button1Click()
{
    TBitmap32* bg = MainForm.View()->Bitmap();
    // A crop needs Crop Visual turned on and an applied rectangle of nonzero width and height;
    // otherwise the fields resize the canvas.
    const bool cropping = FCropVisual && FCrop.Width() != 0 && FCrop.Height() != 0;
    // The drawn rectangle's size is the user's own choice, whatever the activation showed.
    const TPoint chosen = cropping ? TPoint{UpDown1->value(), UpDown2->value()}
                                   : ChosenSize(UpDown1, UpDown2, FShownW, FShownH, FTyped, *bg);
    const int32_t NW = chosen.X, NH = chosen.Y;
    const bool unchanged = NW == bg->Width() && NH == bg->Height();
    // The applied rectangle is cut to the picture; one that lies wholly outside leaves nothing and
    // is refused before any undo record is made.
    const TRect area = cropping && !unchanged ? ClampToBitmap(*bg, FCrop) : TRect{};
    if (cropping && !unchanged && area.Width() <= 0) {
        ShowMessage("The rectangle lies outside the picture.");
        return false;
    }
    if (!SizeAccepted(NW, NH))
        return false;
    MainForm.SaveUndoCanvas();
    // An unchanged size still leaves an undo record but changes no pixels, even when a rectangle
    // was applied.
    if (unchanged)
        return true;
    if (cropping) {
        // The rectangle's pixels in a canvas of the chosen size.
        TBitmap32 part;
        part.Assign(bg);
        CropBitmap(part, area);
        // The cut part sits at the top-left of the chosen size, with the panel's colour passed in
        // for any area the rectangle does not cover.
        ResizeCanvas(part, NW, NH, TCanvasPlace::TopLeft, WinColorToColor32(Panel2->Color()));
        ReplacePixels(*bg, part);
    } else {
        // Place to Center chooses centring; otherwise the picture stays at the top-left, and the
        // panel's colour is passed in for the new area.
        ResizeCanvas(*bg, NW, NH, CheckBox1->isChecked() ? TCanvasPlace::Centre : TCanvasPlace::TopLeft,
                     WinColorToColor32(Panel2->Color()));
    }
    bg->Changed();
    return true;
}

void THolst::FormClose()
{
    FShown = FDragging = false;
    FP1 = FP2 = TPoint{};
    FCrop = TRect{};
    Image321->Bitmap()->SetSize(0, 0);
    MainForm.ReleaseFlatImage();
}

// ---- TCropLa --------------------------------------------------------------------------------

TCropLa::TCropLa(QWidget* Owner, IMainForm& MainWindow) : TDialogForm("TCropLa", Owner), MainForm(MainWindow)
{
    SetCaption("Crop Layer");
    SetDialogBorder();
    Cropos = new TImgView32(this);
    Cropos->setFixedSize(480, 360);
    Cropos->SetBitmapAlign(baCenter);
    Cropos->SetScaleMode(smScale);
    auto* main = new QVBoxLayout(this);
    main->addWidget(Cropos);
    main->addLayout(ButtonRow({AddButton("OK", mrOk, [this] { SafeCall([this] { Button2Click(); }, this); }),
                               AddButton("Cancel", mrCancel)}));
}

TCropLa::~TCropLa() = default;

void TCropLa::FormActivate()
{
    TBitmapLayer* L = SelectedPictureLayer(MainForm);
    TBitmap32* shown = Cropos->Bitmap();
    // The view is emptied first, so a showing with no usable layer displays nothing.
    shown->SetSize(0, 0);
    if (!L || L->Bitmap()->IsEmpty())
        return;
    shown->Assign(L->Bitmap());
    shown->SetDrawMode(dmOpaque);
    // The copy is darkened so that the crop rectangle, which is painted brightened, stands out.
    AdjustBrightness(*shown, -130);
    const double W = shown->Width(), H = shown->Height();
    const double cw = Cropos->width(), ch = Cropos->height();
    const double scale = W / H >= cw / ch ? cw / W : ch / H;
    // The scale fits the layer by its limiting side and is then divided by 1.1 to leave a margin:
    // a 960 x 360 layer in the 480 x 360 view gets 0.5 / 1.1, about 0.45.
    Cropos->SetScale(float(scale / 1.1));
    FCropLayer = Cropos->Layers()->Add<TPositionedLayer>();
    FCropLayer->SetScaleWithView(true);
    FCropLayer->SetLayerOptions(FCropLayer->LayerOptions() | LOB_MOUSE_EVENTS);
    // The crop rectangle starts as 64 x 64 pixels centred on the layer, and Button2Click reads
    // this placement in the pixels of the layer's bitmap.
    FCropLayer->SetPlacement(TSingleRect{float(W / 2 - 32), float(H / 2 - 32), float(W / 2 + 32), float(H / 2 + 32)});
    FCropLayer->OnPaint = [this](TObject*, TBitmap32* Buffer) { PaintCrop(Buffer); };
    FBand = Cropos->Layers()->Add<TRubberbandLayer>();
    // The rubber band lets the user move and resize the crop layer.
    FBand->SetTarget(FCropLayer);
}

// The chosen region bright against the darkened rest: the view's pixels under the
// rectangle, scaled a hair about their centre and brightened.
void TCropLa::PaintCrop(TBitmap32* Buffer)
{
    const TSingleRect V = FCropLayer->GetViewPlacement();
    const TRect dst = ClampToBitmap(
        *Buffer, TRect{RoundHalfEven(V.Left), RoundHalfEven(V.Top), RoundHalfEven(V.Right), RoundHalfEven(V.Bottom)});
    if (dst.Width() <= 0)
        return;
    // k is 10 to the power 0.0001, about 1.00023, so the source is a hair smaller than the target
    // and the stretch barely shows.
    const double k = std::pow(10.0, 0.0001);
    const double cx = (dst.Left + dst.Right) / 2.0, cy = (dst.Top + dst.Bottom) / 2.0;
    const TRect src = ClampToBitmap(
        *Buffer, TRect{RoundHalfEven(cx - dst.Width() / (2 * k)), RoundHalfEven(cy - dst.Height() / (2 * k)),
                       RoundHalfEven(cx + dst.Width() / (2 * k)), RoundHalfEven(cy + dst.Height() / (2 * k))});
    if (src.Width() <= 0)
        return;
    // The source pixels are taken from a copy of the buffer, so drawing into dst never reads
    // pixels it has already changed.
    TBitmap32 part;
    part.Assign(Buffer);
    CropBitmap(part, src);
    AdjustBrightness(part, 190);
    // Made opaque so that blending draws the brightened pixels fully over the darkened ones.
    part.MakeOpaque();
    part.SetDrawMode(dmBlend);
    part.DrawOntoRect(Buffer, dst);
}

bool TCropLa::Button2Click()
{
    TBitmapLayer* L = SelectedPictureLayer(MainForm);
    if (!L || !FCropLayer || L->Bitmap()->IsEmpty())
        return false;
    TBitmap32* B = L->Bitmap();
    const TSingleRect C = FCropLayer->Placement();
    const TRect area = ClampToBitmap(
        *B, TRect{RoundHalfEven(C.Left), RoundHalfEven(C.Top), RoundHalfEven(C.Right), RoundHalfEven(C.Bottom)});
    if (area.Width() <= 0) {
        ShowMessage("The crop rectangle lies outside the layer.");
        return false;
    }
    MainForm.SaveUndoGeometry();
    const TSingleRect P = L->Placement();
    // fx and fy keep the layer's display scale: a 200-pixel bitmap placed 400 wide gives fx = 2,
    // so a crop 50 pixels wide is placed 100 wide.
    const double fx = std::fabs(double(P.Right) - P.Left) / B->Width();
    const double fy = std::fabs(double(P.Bottom) - P.Top) / B->Height();
    // The crop's offset is handed to the undo record before the bitmap is cut.
    MainForm.SetUndoCropOffset(area.Left, area.Top);
    CropBitmap(*B, area);
    B->SetDrawMode(dmBlend);
    B->Changed();
    if (LayerTools)
        LayerTools->FitPlacementToLayerBitmap();
    // The placement keeps its top-left corner and shrinks to the crop's scaled size.
    L->SetPlacement(TSingleRect{P.Left, P.Top, float(P.Left + area.Width() * fx), float(P.Top + area.Height() * fy)});
    ReselectLayer(MainForm, L);
    return true;
}

void TCropLa::FormClose()
{
    Cropos->Bitmap()->SetSize(0, 0);
    // The crop layer and the band are freed on every close and rebuilt by the next FormActivate;
    // the pointers are nulled so that OK finds no crop layer in between.
    delete FBand;
    delete FCropLayer;
    FBand = nullptr;
    FCropLayer = nullptr;
}

} // namespace kv
