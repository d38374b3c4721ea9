/*
 * Adds a picture preview to an open or save file dialog by placing a panel inside Qt's own
 * (non-native) file dialog. Each change of selection loads the file into FPicture, shows its size
 * on the label, and repaints the paint box, which draws the picture scaled to fit. The preview
 * button or a double-click opens a modal TPreviewForm sized to the picture but kept within the
 * screen. The panel belongs to the dialog object and is lent to each QFileDialog run: it is
 * reparented in before exec and taken back afterwards. When a dialog answerer is installed or no
 * windows can be shown, Execute uses the base TOpenDialog instead.
 */
#include "widgets/PictureDialogs.h"

#include "platform/QtBridge.h"
#include "platform/SysUtils.h"
#include "widgets/KvResources.h"
#include "widgets/PictureShrink.h"

#include <QApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace kv {

namespace {

const char* const SPictureLabel = "Picture:";
// Filled by FormatSize with the picture's width and height.
const char* const SPictureDesc = " (%dx%d)";
const char* const SNone = "(None)";
const char* const SPreview = "Preview";

// The picture panel lays its children out itself, so their sizes are right before the
// panel is ever shown: label on top, the bevelled paint panel below, the paint box
// inside its bevel, the preview button at the label's right end.
class TPicturePanel : public QWidget {
public:
    using QWidget::QWidget;
    QLabel* Label = nullptr;
    QToolButton* Button = nullptr;
    QFrame* PaintPanel = nullptr;
    TPreviewPaintBox* PaintBox = nullptr;

    // Worked example at the initial 169x200 size: the label sits at (6,6) and is 157x23, and the
    // paint panel starts at Top 29 and is 145 high (200-29-6-20). The paint box is inset by the
    // panel's frame width on every side. The button's left edge lands at 169-23-2 = 144.
    void Arrange()
    {
        constexpr int Border = 6, LabelHeight = 23, Below = 20;
        const int W = width(), H = height();
        Label->setGeometry(Border, Border, std::max(0, W - 2 * Border), LabelHeight);
        const int Top = Border + LabelHeight;
        PaintPanel->setGeometry(Border, Top, std::max(0, W - 2 * Border), std::max(0, H - Top - Border - Below));
        const int Bevel = PaintPanel->frameWidth();
        PaintBox->SetBounds(Bevel, Bevel, std::max(0, PaintPanel->width() - 2 * Bevel),
                            std::max(0, PaintPanel->height() - 2 * Bevel));
        Button->move(W - Button->width() - 2, 1);
    }

protected:
    // Re-running Arrange on every resize keeps the children matched to whatever size the file
    // dialog's grid gives the panel.
    void resizeEvent(QResizeEvent*) override { Arrange(); }
};

// Returns false when the application is not a widget QApplication, or when the platform is
// offscreen or minimal; in either case a real file dialog could not be used.
bool CanShowWindows()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QString P = QGuiApplication::platformName();
    return P != "offscreen" && P != "minimal";
}

bool AnswererInstalled()
{
    // There is no getter, so the current answerer is read by swapping in null and putting the
    // returned one straight back. The two calls must stay paired, or the answerer is lost.
    TDialogAnswerer Current = SetDialogAnswerer(nullptr);
    const bool Installed = bool(Current);
    SetDialogAnswerer(std::move(Current));
    return Installed;
}

std::string FormatSize(int32_t W, int32_t H)
{
    char Buf[64];
    // For example, 640 and 480 give " (640x480)".
    std::snprintf(Buf, sizeof Buf, SPictureDesc, int(W), int(H));
    return Buf;
}

QImage GraphicImage(TGraphic* G)
{
    // A null or empty graphic gives a null QImage, and the preview then shows nothing.
    if (!G || G->Empty())
        return QImage();
    if (auto* B = dynamic_cast<TBitmap*>(G))
        return BitmapToQImage(*B);
    TBitmap B;
    // A graphic that is not a bitmap is first copied into a temporary bitmap through Assign, so
    // that it can be converted.
    B.Assign(G);
    return BitmapToQImage(B);
}

} // namespace

// ---- TPreviewPaintBox -----------------------------------------------------------------

TPreviewPaintBox::TPreviewPaintBox(QWidget* AOwner) : TCustomControl(AOwner) {}

void TPreviewPaintBox::Paint()
{
    // With no handler installed, painting draws nothing.
    if (OnPaint)
        OnPaint(this);
}

void TPreviewPaintBox::mouseDoubleClickEvent(QMouseEvent* Event)
{
    // The base handler runs before OnDblClick is raised.
    TCustomControl::mouseDoubleClickEvent(Event);
    if (OnDblClick)
        OnDblClick(this);
}

// ---- TPreviewForm ---------------------------------------------------------------------

TPreviewForm::TPreviewForm(QWidget* Parent) : QDialog(Parent, Qt::Tool)
{
    setObjectName("PreviewForm");
    setWindowTitle(SPreview);
    setSizeGripEnabled(true);
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    FPanel = new QFrame(this);
    FPanel->setObjectName("Panel");
    FPanel->setFrameStyle(QFrame::Box | QFrame::Plain);
    FPanel->setLineWidth(1);
    FPanel->setAutoFillBackground(true);
    QPalette Pal = FPanel->palette();
    Pal.setColor(QPalette::Window, ToQColor(clWindow));
    FPanel->setPalette(Pal);
    auto* Inner = new QVBoxLayout(FPanel);
    Inner->setContentsMargins(5, 5, 5, 5);
    FImage = new QLabel(FPanel);
    FImage->setObjectName("Image");
    FImage->setScaledContents(true);
    FImage->setMinimumSize(1, 1);
    // Ignored size policy plus scaled contents make the picture stretch to the window instead of
    // setting the window's size.
    FImage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Inner->addWidget(FImage);
    Layout->addWidget(FPanel);
}

// The chrome is both edges of the panel frame plus the 5-pixel inner margins on each side (10 in
// total). It must follow the margins set in the constructor.
int32_t TPreviewForm::ChromeWidth() const { return 2 * FPanel->frameWidth() + 10; }
int32_t TPreviewForm::ChromeHeight() const { return 2 * FPanel->frameWidth() + 10; }

void TPreviewForm::SetClientSize(int32_t Width, int32_t Height) { resize(Width, Height); }

void TPreviewForm::keyPressEvent(QKeyEvent* Event)
{
    if (Event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(Event);
}

// ---- TOpenPictureDialog -----------------------------------------------------------------

TOpenPictureDialog::TOpenPictureDialog() : FPicture(std::make_unique<TPicture>())
{
    Filter = TPicture::GraphicFilter();

    // The panel is kept across runs. The label, frame, paint box and button are created as its
    // children, so it owns them.
    auto Panel = std::make_unique<TPicturePanel>();
    Panel->setObjectName("PicturePanel");
    // A real size before the first Arrange lets the children get their geometry before the panel
    // is ever shown.
    Panel->setGeometry(204, 5, 169, 200);

    FPictureLabel = new QLabel(Panel.get());
    FPictureLabel->setObjectName("PictureLabel");

    FPaintPanel = new QFrame(Panel.get());
    FPaintPanel->setObjectName("PaintPanel");
    FPaintPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FPaintPanel->setLineWidth(2);

    FPaintBox = new TPreviewPaintBox(FPaintPanel);
    FPaintBox->setObjectName("PaintBox");
    FPaintBox->OnPaint = [this](TObject* Sender) { PaintBoxPaint(Sender); };
    FPaintBox->OnDblClick = [this](TObject* Sender) { PreviewClick(Sender); };

    FPreviewButton = new QToolButton(Panel.get());
    FPreviewButton->setObjectName("PreviewButton");
    // Arrange later moves the button but keeps this 23x22 size.
    FPreviewButton->setGeometry(77, 1, 23, 22);
    FPreviewButton->setEnabled(false);
    FPreviewButton->setToolTip(SPreview);
    FPreviewButton->setAutoRaise(true);
    FPreviewButton->setIcon(QPixmap::fromImage([] {
        QImage Glyph = BitmapToQImage(*LoadBitmapResource("PREVIEWGLYPH"));
        Glyph = Glyph.convertToFormat(QImage::Format_ARGB32);
        // The colour of the bottom-left pixel, ignoring alpha, is the transparency key; every
        // pixel of that colour becomes fully transparent.
        const QRgb Key = Glyph.pixel(0, Glyph.height() - 1) & 0xFFFFFF;
        for (int y = 0; y < Glyph.height(); ++y)
            for (int x = 0; x < Glyph.width(); ++x)
                if ((Glyph.pixel(x, y) & 0xFFFFFF) == Key)
                    Glyph.setPixel(x, y, 0);
        return Glyph;
    }()));
    QObject::connect(FPreviewButton, &QToolButton::clicked, [this] { PreviewClick(nullptr); });

    Panel->Label = FPictureLabel;
    Panel->Button = FPreviewButton;
    Panel->PaintPanel = FPaintPanel;
    Panel->PaintBox = FPaintBox;
    Panel->Arrange();
    FPicturePanel = std::move(Panel);
}

TOpenPictureDialog::~TOpenPictureDialog()
{
    // Both handlers capture this. Clearing them stops the paint box, which is destroyed later with
    // the panel member, from calling back into a dialog that is being torn down.
    FPaintBox->OnPaint = nullptr;
    FPaintBox->OnDblClick = nullptr;
}

bool TOpenPictureDialog::IsPreviewableFile(const std::string& FileName)
{
    // Only regular files: a FIFO or device named "x.bmp" would block the reader.
    std::error_code Error;
    // The error_code overload makes a missing or unreadable path return false instead of throwing.
    if (!std::filesystem::is_regular_file(std::filesystem::path(FileName), Error))
        return false;
    const std::string Ext = ExtractFileExt(FileName);
    // Files with these two extensions get no preview, even when they are regular files.
    return Ext != ".kvn" && Ext != ".lnk";
}

void TOpenPictureDialog::UpdatePicturePreview()
{
    const std::string FullName = FileName;
    bool Valid = false;
    if (FileExists(FullName) && IsPreviewableFile(FullName)) {
        try {
            // Any exception from loading falls through to the no-preview branch below.
            FPicture->LoadFromFile(FullName);
            FPictureLabel->setText(QString::fromStdString(FormatSize(FPicture->Width(), FPicture->Height())));
            FPreviewButton->setEnabled(true);
            Valid = true;
        } catch (...) {
            // Whatever cannot be read simply has no preview.
        }
    }
    if (!Valid) {
        FPictureLabel->setText(SPictureLabel);
        FPreviewButton->setEnabled(false);
        // Emptying the picture makes the next paint show "(None)" instead of a stale image.
        FPicture->Assign(nullptr);
    }
    // The repaint is requested before OnSelectionChange, so a handler sees the updated picture
    // state.
    FPaintBox->Invalidate();
    if (OnSelectionChange)
        OnSelectionChange(this);
}

TRect TOpenPictureDialog::PreviewRect(int32_t PW, int32_t PH, int32_t BW, int32_t BH)
{
    // A picture that fits is centred at its own size: for example, 100x50 in a 157x141 box lands
    // at (28,45).
    if (PW <= BW && PH <= BH)
        return Bounds((BW - PW) / 2, (BH - PH) / 2, PW, PH);
    // The ratio that binds is the smaller one, so the picture always fits the box.
    if (int64_t(PW) * BH >= int64_t(PH) * BW)
        return Rect(0, 0, BW, MulDiv(PH, BW, PW));
    // Otherwise height binds: 200x400 in 150x100 gives (0,0,50,100).
    return Rect(0, 0, MulDiv(PW, BH, PH), BH);
}

void TOpenPictureDialog::PaintBoxPaint(TObject*)
{
    TCanvas& C = *FPaintBox->Canvas();
    const TRect Box = FPaintBox->ClientRect();
    C.Brush()->SetStyle(bsSolid);
    C.Brush()->SetColor(FPaintBox->Color());
    C.FillRect(Box);
    const int32_t PW = FPicture->Width(), PH = FPicture->Height();
    // A zero-sized or absent picture shows "(None)" centred; the clear brush keeps the text from
    // drawing a filled box.
    if (PW < 1 || PH < 1 || !FPicture->Graphic()) {
        C.Brush()->SetStyle(bsClear);
        const int32_t TW = C.TextWidth(SNone), TH = C.TextHeight(SNone);
        C.TextOut((Box.Width() - TW) / 2, (Box.Height() - TH) / 2, SNone);
        return;
    }
    const TRect R = PreviewRect(PW, PH, Box.Width(), Box.Height());
    TBitmap* Bitmap = DrawnBitmap(*FPicture->Graphic());
    // The shrink path runs only for pictures that have a drawable bitmap and must get smaller.
    // Pictures that fit, and non-bitmap graphics, go through StretchDraw.
    if (Bitmap && R.Width() > 0 && R.Height() > 0 && (R.Width() < PW || R.Height() < PH)) {
        // A photograph is shrunk by picking its pixels where they lie: stretching it
        // through the canvas would copy it whole at 32 bits a pixel on every paint.
        TBitmap Small;
        Small.SetPixelFormat(pf24bit);
        Small.SetSize(R.Width(), R.Height());
        Small.Canvas()->Brush()->SetColor(FPaintBox->Color());
        Small.Canvas()->FillRect(Rect(0, 0, R.Width(), R.Height()));
        ShrinkBitmap(*Bitmap, Small);
        C.Draw(R.Left, R.Top, &Small);
        return;
    }
    C.StretchDraw(R, FPicture->Graphic());
}

TSize TOpenPictureDialog::PreviewClientSize(int32_t PW, int32_t PH, int32_t ChromeW, int32_t ChromeH, int32_t MaxW,
                                            int32_t MaxH)
{
    // The picture is stretched to the window anyway; a window larger than the screen
    // would only push its title bar out of reach.
    TSize S;
    // Example with chrome 12: a 3000x2000 picture on a 1920x1040 work area gives 1920x1040. The
    // 64-bit sum cannot overflow, and the max keeps each side at least 1.
    S.cx = int32_t(std::min<int64_t>(int64_t(ChromeW) + PW, std::max(1, MaxW)));
    S.cy = int32_t(std::min<int64_t>(int64_t(ChromeH) + PH, std::max(1, MaxH)));
    return S;
}

void TOpenPictureDialog::PreviewClick(TObject*)
{
    // The form lives on the stack for this call only and is parented to the active window.
    TPreviewForm Form(QApplication::activeWindow());
    Form.Image()->setPixmap(QPixmap::fromImage(GraphicImage(FPicture->Graphic())));
    const int32_t PW = FPicture->Width(), PH = FPicture->Height();
    // With no picture width, the form keeps its default size.
    if (PW > 0) {
        // Large bounds are used when there is no primary screen to measure.
        int32_t MaxW = 0x7FFF, MaxH = 0x7FFF;
        if (QScreen* Screen = QGuiApplication::primaryScreen()) {
            const QRect Available = Screen->availableGeometry();
            MaxW = Available.width();
            MaxH = Available.height();
        }
        const TSize S = PreviewClientSize(PW, PH, Form.ChromeWidth(), Form.ChromeHeight(), MaxW, MaxH);
        Form.SetClientSize(S.cx, S.cy);
    }
    // The lambda runs the form's own exec and converts its result to TModalResult.
    ShowModalForm(&Form, "PreviewForm", [&Form] { return TModalResult(Form.exec()); });
}

void TOpenPictureDialog::DoShow(QWidget* Dialog)
{
    // Arranging here covers any size change since the panel was last laid out. The Dialog argument
    // is not used.
    if (auto* Panel = dynamic_cast<TPicturePanel*>(FPicturePanel.get()))
        Panel->Arrange();
    (void)Dialog;
    if (OnShow)
        OnShow(this);
}

void TOpenPictureDialog::DoClose()
{
    if (OnClose)
        OnClose(this);
    // Hides any tooltip still showing from the preview button once the dialog has closed.
    QToolTip::hideText();
}

QStringList TOpenPictureDialog::ToNameFilters(const std::string& Filter)
{
    const QStringList Parts = QString::fromStdString(Filter).split('|');
    QStringList Out;
    // Parts come in description/pattern pairs, and a trailing unpaired part is dropped. Example:
    // "Bitmaps (*.bmp)|*.bmp|Pics|*.jpg;*.png" gives "Bitmaps (*.bmp)" and "Pics (*.jpg *.png)".
    for (qsizetype i = 0; i + 1 < Parts.size(); i += 2) {
        QStringList Patterns;
        for (const QString& P : Parts[i + 1].split(';'))
            if (!P.trimmed().isEmpty())
                Patterns << P.trimmed();
        // "JPEG Image File (*.jpg)" already shows its patterns: Qt reads the patterns
        // from the last parentheses, so those are replaced rather than repeated.
        QString Description = Parts[i].trimmed();
        // The index must be greater than 0, so a description that starts with '(' is kept whole.
        if (Description.endsWith(')') && Description.lastIndexOf('(') > 0)
            Description = Description.left(Description.lastIndexOf('(')).trimmed();
        Out << Description + " (" + Patterns.join(' ') + ")";
    }
    return Out;
}

bool TOpenPictureDialog::Execute()
{
    // With an answerer installed or no usable display, the base dialog handles the request.
    if (AnswererInstalled() || !CanShowWindows())
        return TOpenDialog::Execute();
    return RunFileDialog();
}

bool TOpenPictureDialog::RunFileDialog()
{
    const bool Save = Kind() == dkSaveFile;
    QFileDialog Dialog(QApplication::activeWindow(), QString::fromStdString(Title));
    // Qt's own dialog, so the preview panel can sit inside it.
    Dialog.setOption(QFileDialog::DontUseNativeDialog);
    Dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    Dialog.setFileMode(Save          ? QFileDialog::AnyFile
                       : MultiSelect ? QFileDialog::ExistingFiles
                                     : QFileDialog::ExistingFile);
    // Overwrite confirmation is turned off unless ofOverwritePrompt is set.
    if (Save && !(Options & ofOverwritePrompt))
        Dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList Filters = ToNameFilters(Filter);
    Dialog.setNameFilters(Filters);
    // FilterIndex is 1-based; a value out of range leaves Qt's default filter.
    if (FilterIndex >= 1 && FilterIndex <= Filters.size())
        Dialog.selectNameFilter(Filters[FilterIndex - 1]);
    if (!InitialDir.empty())
        Dialog.setDirectory(QString::fromStdString(InitialDir));
    if (!FileName.empty())
        Dialog.selectFile(QString::fromStdString(FileName));
    if (!DefaultExt.empty())
        Dialog.setDefaultSuffix(QString::fromStdString(DefaultExt));

    // The panel is added only when the dialog's layout is a grid. It goes into a new rightmost
    // column spanning every existing row.
    if (auto* Grid = qobject_cast<QGridLayout*>(Dialog.layout())) {
        FPicturePanel->setParent(&Dialog);
        FPicturePanel->setMinimumSize(169, 200);
        Grid->addWidget(FPicturePanel.get(), 0, Grid->columnCount(), Grid->rowCount(), 1);
        // Hidden when the last run ended: a widget hidden on purpose stays hidden when
        // its new parent shows, so the panel would be missing from every later run.
        FPicturePanel->show();
    }
    QObject::connect(&Dialog, &QFileDialog::currentChanged, [this](const QString& Path) {
        // Each selection change overwrites FileName; a cancelled run restores it further down.
        FileName = Path.toStdString();
        UpdatePicturePreview();
    });
    // Qt selects the preset file without announcing it as a change, so the preview is
    // brought up to date here; otherwise it would show "(None)" (or the last run's
    // picture) until something is clicked. A bare name is taken in the dialog's folder.
    const std::string StartName = FileName;
    if (!FileName.empty()) {
        // selectedFiles gives the full path for the preset name.
        const QStringList Selected = Dialog.selectedFiles();
        if (!Selected.isEmpty())
            FileName = Selected.front().toStdString();
    }
    UpdatePicturePreview();
    DoShow(&Dialog);
    const bool Accepted = Dialog.exec() == QDialog::Accepted;
    DoClose();
    // The panel outlives the Qt dialog: take it back before the dialog goes.
    FPicturePanel->hide();
    FPicturePanel->setParent(nullptr);
    // Browsing moved FileName along with the selection; a cancelled dialog changes nothing.
    if (!Accepted) {
        FileName = StartName;
        return false;
    }
    // Files is rebuilt from scratch, so entries from an earlier run never remain.
    Files.clear();
    for (const QString& F : Dialog.selectedFiles())
        Files.push_back(F.toStdString());
    if (Files.empty()) {
        FileName = StartName;
        return false;
    }
    FileName = Files.front();
    // An unmatched filter gives indexOf -1, which becomes 0 and is then clamped to 1.
    FilterIndex = int32_t(Filters.indexOf(Dialog.selectedNameFilter())) + 1;
    if (FilterIndex < 1)
        FilterIndex = 1;
    return true;
}

} // namespace kv
