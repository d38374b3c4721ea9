// What the dialogs and the main window's tool bars show at their default sizes: every
// control whole inside its window, the gauges of one dialog equally long with their zero
// points in a line, the mask thumbnails whole with their titles, and every tool button
// on the bar rather than behind its overflow arrow.
#include "editor/EditorFixture.h"
#include "editor/MainUnit.h"
#include "effects/AdjustDialogs.h"
#include "effects/BorderDialogs.h"
#include "raster/Raster32_RangeBars.h"
#include "widgets/ThumbNail.h"
#include "widgets/Thumbview.h"

#include <QAction>
#include <QApplication>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

using namespace kv;
namespace fs = std::filesystem;

namespace {

class DialogLayoutTest : public test::IsolatedEditorTest {
protected:
    void SetUp() override
    {
        MakeForm("kv_layout_", {"data/Masks"}, 400, 300);
        Form->NewBackground(120, 90, 0xFF204060);
    }

    static void Settle()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }

    // Where W lies in Window's client area.
    static QRect RectIn(const QWidget* W, const QWidget* Window)
    {
        return QRect(W->mapTo(Window, QPoint(0, 0)), W->size());
    }

    void ExpectEveryToolButtonShown(bool OneRow);

    static bool InThumbnailView(const QWidget* W)
    {
        for (const QWidget* P = W->parentWidget(); P; P = P->parentWidget())
            if (dynamic_cast<const TTHumbview*>(P))
                return true;
        return false;
    }

    // Every control the window shows lies whole inside it and inside its parent; the
    // thumbnails of a thumbnail view are checked apart (they scroll sideways).
    static void ExpectControlsInside(QWidget* Window)
    {
        const QRect client = Window->rect();
        for (QWidget* W : Window->findChildren<QWidget*>()) {
            if (!W->isVisibleTo(Window) || W->isWindow())
                continue;
            if (InThumbnailView(W))
                continue;
            const QRect r = RectIn(W, Window);
            EXPECT_TRUE(client.contains(r))
                << W->metaObject()->className() << " " << W->objectName().toStdString() << " at " << r.x() << ","
                << r.y() << " " << r.width() << "x" << r.height() << " in " << client.width() << "x" << client.height();
            EXPECT_TRUE(W->parentWidget()->rect().contains(W->geometry()))
                << W->metaObject()->className() << " cut by its parent";
        }
    }

    // The gauges are as long as each other, start at one place, and their handles at
    // position 0 stand at one x.
    static void ExpectGaugesInALine(QWidget* Window, const std::vector<TGaugeBar*>& Gauges)
    {
        ASSERT_FALSE(Gauges.empty());
        const QRect first = RectIn(Gauges[0], Window);
        for (TGaugeBar* G : Gauges) {
            ASSERT_EQ(G->Position(), 0);
            const QRect r = RectIn(G, Window);
            EXPECT_EQ(r.width(), first.width());
            EXPECT_EQ(r.x(), first.x());
            EXPECT_GE(r.width(), 200);
            const TRect handle = G->GetHandleRect();
            const TRect firstHandle = Gauges[0]->GetHandleRect();
            EXPECT_EQ(r.x() + (handle.Left + handle.Right) / 2, first.x() + (firstHandle.Left + firstHandle.Right) / 2);
        }
    }
};

TEST_F(DialogLayoutTest, BrightnessContrastGaugesLineUpAtZero)
{
    TBrid dialog(Form.get(), *Form);
    dialog.Show();
    Settle();
    ExpectControlsInside(&dialog);
    ExpectGaugesInALine(&dialog, {dialog.GaugeBar1, dialog.GaugeBar2});
    dialog.Close();
}

TEST_F(DialogLayoutTest, ColorBalanceGaugesLineUpAtZero)
{
    TGamma dialog(Form.get(), *Form);
    dialog.Show();
    Settle();
    ExpectControlsInside(&dialog);
    ExpectGaugesInALine(&dialog, {dialog.GaugeBar1, dialog.GaugeBar2, dialog.GaugeBar3});
    dialog.Close();
}

// Eight masks: more than the view shows across, so its scroll bar is there too.
TEST_F(DialogLayoutTest, MaskThumbnailsShowWholeWithTheirTitles)
{
    for (int i = 0; i < 8; ++i) {
        TBitmap32 mask;
        mask.SetSize(40 + 10 * i, 30);
        mask.ClearTo(0xFF000000u | uint32_t(i * 30) * 0x010101u);
        mask.SaveToFile((Root / "data" / "Masks" / ("mask" + std::to_string(i) + ".bmp")).string());
    }
    TMaski dialog(Form.get(), *Form);
    dialog.Show();
    Settle();
    ExpectControlsInside(&dialog);
    TTHumbview* view = dialog.View;
    ASSERT_EQ(view->Count(), 8);
    EXPECT_GT(view->CellHeight(), 0);
    for (int32_t i = 0; i < view->Count(); ++i) {
        Tthumbnail* thumb = view->Thumb(i);
        ASSERT_NE(thumb, nullptr);
        SCOPED_TRACE(i);
        EXPECT_GE(thumb->y(), 0);
        EXPECT_LE(thumb->y() + thumb->height(), view->ClientHeight());
        EXPECT_EQ(thumb->height(), view->CellHeight());
        // The title strip below the picture is inside the thumbnail, so it shows too.
        bool titled = false;
        for (QWidget* child : thumb->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(thumb) && child->y() > thumb->height() / 2) {
                titled = true;
                EXPECT_LE(child->y() + child->height(), thumb->height());
            }
        EXPECT_TRUE(titled);
    }
    dialog.Close();
}

// At the window's default size every tool button is on its bar: none is hidden behind
// the overflow arrow, and each lies inside the window; the bars stand in one row. A
// narrower window starts new rows rather than hiding buttons, and a wide one goes back
// to one row.
TEST_F(DialogLayoutTest, EveryToolButtonShowsAtTheDefaultWindowSize)
{
    Form->show();
    const struct {
        int Width;
        bool OneRow;
    } cases[] = {{805, true}, {430, false}, {805, true}, {1200, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Width);
        Form->resize(c.Width, 606); // the offscreen screen is smaller and trims the first showing
        Settle();
        ASSERT_EQ(Form->width(), c.Width);
        ASSERT_EQ(Form->height(), 606);
        ExpectEveryToolButtonShown(c.OneRow);
    }
    Form->hide();
}

void DialogLayoutTest::ExpectEveryToolButtonShown(bool OneRow)
{
    int buttons = 0;
    std::set<int> rows;
    const QList<QToolBar*> bars = Form->findChildren<QToolBar*>();
    ASSERT_EQ(bars.size(), 4);
    for (QToolBar* bar : bars) {
        SCOPED_TRACE(bar->objectName().toStdString());
        EXPECT_TRUE(bar->isVisible());
        for (QAction* action : bar->actions()) {
            QWidget* button = bar->widgetForAction(action);
            ASSERT_NE(button, nullptr);
            ++buttons;
            EXPECT_TRUE(button->isVisible()) << action->objectName().toStdString();
            EXPECT_TRUE(Form->rect().contains(RectIn(button, Form.get()))) << action->objectName().toStdString();
        }
        for (QToolButton* more : bar->findChildren<QToolButton*>("qt_toolbar_ext_button"))
            EXPECT_FALSE(more->isVisible());
        rows.insert(bar->y());
    }
    EXPECT_EQ(buttons, 4 + 6 + 9 + 5);
    EXPECT_EQ(rows.size() == 1, OneRow);
}

} // namespace
