#pragma once
// The native control that shows a message without the web view: a scroller whose content is built
// once, either from a table document (Create: blocks become boxes, stacks, grids, text blocks and
// pictures) or from the measured layout of a page the web view showed (FromLayout: absolutely placed
// text, boxes and pictures, so that the web view can be released).
//
// Pictures must be PNG data URLs. Their pixels are charged against a budget of 1,500,000 per control;
// a picture beyond it refuses the whole control, as does any picture that fails its check. The control
// owns the bitmaps it decodes and frees them in Dispose, which the reader calls whenever it replaces
// the control. UI thread only.
#include <QPixmap>
#include <QScrollArea>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "reader/PageLayout.h"
#include "reader/TableMail.h"

namespace tarnwick {

class TableReader : public QScrollArea {
public:
    static constexpr std::int64_t kPixelBudget = 1'500'000;
    using Images = std::unordered_map<std::int32_t, std::string>;

    // The control of a table document; images: the remote images downloaded for the message, by
    // placeholder number (none: not downloaded). None when a picture or a colour cannot be drawn.
    static TableReader* Create(const TableMail& document, const Images* images, QWidget* parent = nullptr);
    // The control of a measured page shown width wide; none for a layout of another page. Throws the
    // failures of PageLayout::Read and InvalidDataException for a picture that cannot be drawn.
    static TableReader* FromLayout(const PageLayout& layout, double width, QWidget* parent = nullptr);
    static TableReader* FromLayout(std::string_view json, double width, QWidget* parent = nullptr);

    // Empties the control and frees its bitmaps.
    void Dispose();

    std::int64_t PixelBudget() const { return budget_; }
    std::size_t Bitmaps() const { return bitmaps_.size(); }
    // Puts page into scroller on opaque white, whatever the window's theme: a mail is drawn on paper.
    static void SetPage(QScrollArea* scroller, QWidget* page);

private:
    explicit TableReader(QWidget* parent);
    QWidget* Draw(const TableMail::Block& block, const Images* images);
    QWidget* Box(QWidget* content, const TableMail::Style& style, int spacing);
    std::shared_ptr<QPixmap> Bitmap(const std::string& data);

    std::int64_t budget_ = kPixelBudget;
    std::vector<std::shared_ptr<QPixmap>> bitmaps_;
};

}  // namespace tarnwick
