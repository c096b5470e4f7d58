#pragma once
// The table form of a newsletter, receipt or notification: its body, when it keeps to a strict subset
// of HTML and CSS, as a small tree of blocks (groups, paragraphs, tables, pictures), each with its
// resolved style, that the reader draws with native controls instead of a web view.
//
// The parser accepts only what it fully understands: every element, attribute, style rule and
// declaration it meets must be one it knows, within the limits below; anything else refuses the whole
// mail (none, never a partial result). Runs of inline content become paragraphs through
// FlowMail::Fragment. The limits bound the work of one mail: 220 block containers, 180 cells, 12
// pictures, 32 rules, 12 levels. A document is built by one call and only read afterwards.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/FlowMail.h"

namespace tarnwick {

class HtmlNode;

struct TableMail {
    static constexpr int kMaxDepth = 12;
    static constexpr int kMaxContainers = 220;
    static constexpr int kMaxPictures = 12;
    static constexpr int kMaxCells = 180;
    static constexpr int kMaxRows = 80;
    static constexpr int kMaxColumns = 16;
    static constexpr int kMaxRules = 32;
    static constexpr std::size_t kMaxStyleText = 4'096;
    static constexpr std::size_t kMaxDeclarations = 512;
    // The picture check of the drawing.
    static constexpr std::size_t kMaxPngDataUrl = 1'400'000;
    static constexpr std::int32_t kMaxPngSide = 2'048;

    struct Style {
        std::string Color = "#141826";
        std::optional<std::string> Background;
        int FontSize = 14;
        double LineHeight = 1.45;
        bool Bold = false;
        std::string Align = "left";  // "left", "right" or "center"
        int Padding = 0;
        int Border = 0;
        std::string BorderColor = "#cbd5e1";
        // For the content of a box: colour, size, line height, weight and alignment are inherited.
        Style Child() const;
        bool operator==(const Style&) const = default;
    };

    struct Block {
        virtual ~Block() = default;
    };
    struct Paragraph : Block {
        std::shared_ptr<const FlowMail> Flow;
        TableMail::Style Style;
    };
    struct Group : Block {
        std::vector<std::shared_ptr<const Block>> Children;
        TableMail::Style Style;
        int Spacing = 0;  // vertical margin of the box
    };
    struct Cell {
        int Row = 0, Column = 0;    // grid position
        int Rows = 1, Columns = 1;  // spans
        std::shared_ptr<const Group> Content;
    };
    struct Table : Block {
        int Rows = 0, Columns = 0;
        std::vector<Cell> Cells;
        TableMail::Style Style;
        int Spacing = 0;  // gap between cells
    };
    // Given inline (Data, a PNG data URL) or by the number of a remote image (Slot).
    struct Picture : Block {
        std::optional<std::string> Data;
        std::optional<std::int32_t> Slot;
        std::optional<std::string> Alt;
        std::optional<int> Width, Height;
    };

    std::shared_ptr<const Group> Root;

    // The table form of a prepared tree; marker: the placeholder prefix of its remote images, slots:
    // how many there are.
    static std::optional<TableMail> Read(const HtmlNode* root, const HtmlNode* head, const HtmlNode* body,
                                         std::string_view marker, std::int32_t slots);

    // The bytes of a PNG data URL whose header shows a picture of 1 to 2048 pixels a side that fits in
    // budget, which is lowered by its pixels; none otherwise (only the header is read). FormatException
    // for Base64 that does not decode.
    static std::optional<std::vector<std::uint8_t>> DecodePng(std::string_view data, std::int64_t& budget);
};

}  // namespace tarnwick
