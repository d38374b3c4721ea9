/*
 * Writes a flattened picture as a JPEG, at a quality picked in a modal dialog whose gauge and spin
 * box mirror each other. Execute holds the source and the file name only while the dialog is
 * shown. Save derives the JPEG name, asks before replacing the file, and writes through PARY when
 * it is set, else through a component the dialog creates once and keeps. The outcome lands in
 * FWritten and FWrittenName, which FormActivate clears on each showing, so Execute reports only
 * that showing's save.
 */
#include "effects/CompressUnit.h"

#include "effects/GifTypeUnit.h"
#include "imaging/ImagingIO.h"
#include "raster/Raster32.h"
#include "raster/Raster32_RangeBars.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kv {

std::shared_ptr<TImagingIO> CreateImagingIO() { return std::make_shared<TImagingIO>(); }

void SaveJpegFile(TImagingIO& IO, const TBitmap32& Picture, int32_t Quality, const std::string& Name)
{
    IO.Params().JpegQuality = Quality;
    // The abort flag is cleared first, so a flag left set by an earlier write is not read below as
    // this write's failure.
    IO.SetAborting(false);
    // The row callback captures Picture by reference, so it is valid only for the length of this
    // call.
    IO.SaveToFileJpegRows(Name, Picture.Width(), Picture.Height(),
                          [&Picture](int32_t Y) { return reinterpret_cast<const uint8_t*>(Picture.RowAddress(Y)); });
    // The component reports a failed write through its abort flag, not by raising.
    if (IO.Aborting())
        throw EWriteError("Cannot write " + Name);
}

std::string JpegFileName(const std::string& Name)
{
    // Only the comparison copy is lowered and the returned name keeps its own case: "Photo.JPG"
    // comes back unchanged, while "photo" becomes "photo.jpg".
    const std::string lower = LowerCase(Name);
    auto endsWith = [&](const std::string& Ext) {
        return lower.size() >= Ext.size() && lower.compare(lower.size() - Ext.size(), Ext.size(), Ext) == 0;
    };
    return endsWith(".jpg") || endsWith(".jpeg") ? Name : Name + ".jpg";
}

TCompress::TCompress(QWidget* Owner) : TDialogForm("TCompress", Owner)
{
    SetCaption("JPEG Options");
    SetDialogBorder();
    TrackBar1 = new TGaugeBar(this);
    TrackBar1->SetMin(1);
    TrackBar1->SetMax(100);
    TrackBar1->SetPosition(70);
    TrackBar1->setMinimumSize(200, 16);
    UpDown1 = new QSpinBox(this);
    UpDown1->setRange(1, 100);
    UpDown1->setValue(70);
    auto* row = new QHBoxLayout;
    row->addWidget(TrackBar1, 1);
    row->addWidget(UpDown1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(AddButton("Save", mrOk, [this] { Button1Click(); }));
    auto* main = new QVBoxLayout(this);
    main->addWidget(new QLabel("Image Quality (%)", this));
    main->addLayout(row);
    main->addLayout(buttons);
    TrackBar1->OnChange = [this](TObject*) { TrackBar1Change(); };
    // TrackBar1Change blocks the spin box's signals while it writes, so a gauge move does not come
    // back through this connection.
    connect(UpDown1, &QSpinBox::valueChanged, this, [this] { SafeCall([this] { ImageWidthChange(); }, this); });
}

TCompress::~TCompress() = default;

// The gauge counts as the quality; the two controls stay equal because each change handler copies
// its value into the other.
int32_t TCompress::Quality() const { return TrackBar1->Position(); }

void TCompress::SetQuality(int32_t Value)
{
    UpDown1->setValue(Value);
    // The gauge is set from the spin box after the spin box has clamped, so SetQuality(150) leaves
    // both controls at 100.
    ImageWidthChange();
}

void TCompress::TrackBar1Change()
{
    QSignalBlocker block(UpDown1);
    UpDown1->setValue(TrackBar1->Position());
}

void TCompress::ImageWidthChange() { TrackBar1->SetPosition(UpDown1->value()); }

TImagingIO& TCompress::Writer()
{
    // A component set on PARY always takes precedence; otherwise the dialog's own is made on first
    // need and reused for later saves.
    if (PARY)
        return *PARY;
    if (!FOwnWriter)
        FOwnWriter = CreateImagingIO();
    return *FOwnWriter;
}

bool TCompress::Execute(const TBitmap32& FlatImage, const std::string& FileName)
{
    FSource = &FlatImage;
    FFileName = FileName;
    ShowModal();
    // The source is cleared once the modal loop returns, so a Save click outside Execute finds no
    // source and does nothing.
    FSource = nullptr;
    return FWritten;
}

void TCompress::FormActivate()
{
    FWritten = false;
    FWrittenName.clear();
}

void TCompress::Button1Click()
{
    if (!FSource || FSource->IsEmpty())
        return;
    const std::string name = JpegFileName(FFileName);
    if (!ConfirmReplace(name)) {
        SetModalResult(mrNone); // No: back to the options, nothing written
        return;
    }
    try {
        // The quality is read from the gauge, the same value that Quality() returns.
        SaveJpegFile(Writer(), *FSource, TrackBar1->Position(), name);
        FWritten = true;
        FWrittenName = name;
    } catch (const std::exception& e) {
        // The writer's message is shown; the dialog still closes, reporting no file.
        Application()->ShowException(e);
    }
}

} // namespace kv
