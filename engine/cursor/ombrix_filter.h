// Cursor filters: TOMBRIXFilter, one condition that a cursor's visible records must pass.
//
// A filter is an expression (text in the expression language, or a tree handed over by the
// SQL layer) or a callback of the cursor's owner. It is added inactive, activated and
// deactivated by its handle (the cursor's FFilterHandles hands out 1 ... 64), reset with new
// constant values and dropped.
//
// When a filter is activated it becomes a bitmap of physical record numbers (FilterBitmap):
// conditions that an index answers are answered by scanning key ranges of that index, the
// rest by reading and evaluating records. Each node of the tree keeps its own bitmap
// (TOMBRIXExprToken::FBitmap) until a reset that changed its constants, or a refresh of the
// cursor, drops it, so a re-activation rebuilds only what changed. The cursor ANDs the
// bitmaps of its active filters (and of its range) into its own FFilterBitmap, whose set bits
// are its visible records and whose size is its record count. The optimiser, the bitmap
// construction and the upkeep when records change are cursor operations
// (ombrix_filter_optimizer.cpp, ombrix_filter_bitmaps.cpp); this file holds the filter
// object and the filter operations of the cursor (ombrix_filter.cpp).
//
// Bitmaps count physical record numbers 1 ... PhysicalRecordsUsed (deleted slots
// included); their bit counts are set to that number before every use.
//
// Thread safety: a filter belongs to its cursor and is used by the cursor's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/expr/ombrix_expr_token.h"
#include "engine/support/ombrix_handles.h"
#include "engine/support/ombrix_sparse_bitmap.h"

namespace ombrix {

class TOMBRIXCursor;

// The callback of a callback filter: true when the record (RecordSize bytes at RecordBuffer,
// physical number RecordNum) passes.
using TOMBRIXFilterEvent = std::function<bool(TOMBRIXCursor& Cursor, uint32_t RecordSize, const uint8_t* RecordBuffer,
                                              uint32_t RecordNum)>;

// No index chosen for a node (FOptimizeNumber).
inline constexpr uint32_t OMBRIX_NO_OPTIMIZE_INDEX = 0xFFFFFFFFu;
// The most filters one cursor carries.
inline constexpr uint32_t OMBRIX_MAX_FILTERS = 64;

class TOMBRIXFilter : public TOMBRIXHandleObject {
public:
    // Expression filter: Expression is the text (may be empty for a tree from the SQL layer),
    // NextToken the prepared tree, owned when FreeTokens. Callback filter: NextToken none
    // and FilterHandler given.
    TOMBRIXFilter(TOMBRIXCursor& Owner, std::string Expression, TOMBRIXExprToken* NextToken, bool FreeTokens,
                  bool UseExisting, bool CalculateCosts, TOMBRIXFilterEvent FilterHandler);
    ~TOMBRIXFilter() override;

    // --- Members, in the order the engine declares them ----------------------------------
    TOMBRIXCursor& FCursor;
    bool FOwnsTokens = false;
    std::string FilterExpr;
    TOMBRIXExprToken* FilterTokens = nullptr;
    TOMBRIXFilterEvent OnFilter;
    std::unique_ptr<TOMBRIXSparseBitmap> FilterBitmap;
    bool IsActive = false;
    bool IsCallbackFilter = false;
    TOMBRIXOptimizeLevel OptimizeLevel = olNone;
    bool UseExistingBitmaps = false;
    uint32_t RemoteID = 0;
    bool Rewritten = false;
    bool Costs = false;

    // --- Operations ----------------------------------------------------------------------
    // The level of the whole tree (with costs when Costs), the conjuncts reordered, and the
    // level again when they were.
    void SetOptimizeLevel();
    void Activate() { IsActive = true; }
    void Deactivate() { IsActive = false; }
    // Builds FilterBitmap. UpperOperator eoAND: the bitmap already holds the starting set
    // (range or earlier filters) and only those records are considered.
    void Update(TOMBRIXExprOperator UpperOperator);
    // Drops every cached node bitmap (the next Update rebuilds everything).
    void Reset();
    // Sets the record's bit, evaluates the record and clears the bit when it fails;
    // answers whether it passed.
    bool VerifyRecord(uint32_t RecordToVerify, const uint8_t* RecordBuffer);
    // The same after a write of the record.
    void UpdateRecord(uint32_t RecordToUpdate, const uint8_t* RecordBuffer) { VerifyRecord(RecordToUpdate, RecordBuffer); }
    void DeleteRecord(uint32_t RecordDeleted);
    // Gives constants with a parameter expression their new values (evaluated against
    // RecordBuffer with FieldEvaluationHandler); answers whether a value changed. Changed
    // nodes, and with ForceReset every node, drop their cached bitmaps.
    bool ResetFilterExpression(const uint8_t* RecordBuffer, const std::function<void(const uint8_t*, TOMBRIXExprToken&)>& FieldEvaluationHandler,
                               uint32_t LocaleID, bool ForceReset);
    // Whether the record passes (the callback, or the expression), without touching bitmaps.
    bool Passes(const uint8_t* RecordBuffer, uint32_t RecordNum);
};

}  // namespace ombrix
