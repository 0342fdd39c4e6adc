// Column assignments: a list of targets and expressions written into the
// current records of a table, with the write right, the column's type, the
// computed-column rule and the keys of the current index checked first.
#include "engine/language/interpreter/assignment.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/schema/index_fields.h"
#include "engine/language/interpreter/core_solver.h"
#include "engine/language/values/code_readers.h"
#include "engine/language/values/word_table.h"
#include "engine/storage/access/accessor.h"
#include "engine/storage/access/db_context.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/relation/relation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace CvdCoreSolver {

// Runs a list of column assignments held as byte code. AssignColumn makes one TCvdColumnAssignment
// per list; its Run gets the table and the start from ReadTargetHandle, then calls Step for one
// assignment after another and wants a separator between two. Step reads target, sign and value,
// makes its checks and writes at once, so nothing here takes back the writes made before an
// assignment that fails. Positions are 1-based, and a start of 0 means that no target was found.
// The first nonzero code from Step ends the list, and Run hands it with the position reached to
// ReportListError.
uint16_t ReadTargetHandle(const TCvdDbContext* context, std::string_view code, size_t& start) {
  start = 0;
  if (code.empty()) return 0;
  const TCvdCodeKind kind = CodeKindOf(code[0]);
  if (kind == TCvdCodeKind::kTableValue && code.size() >= 2) {
    start = 4;
    return static_cast<uint8_t>(code[1]);
  }
  if (kind == TCvdCodeKind::kColumn && code.size() >= 2) {
    start = 1;
    return static_cast<uint8_t>(code[1]);
  }
  if (kind == TCvdCodeKind::kLinkPath && context != nullptr && context->Primary() > 0) {
    start = 1;
    return static_cast<uint16_t>(context->Primary());
  }
  return 0;
}

}  // namespace CvdCoreSolver

namespace {

std::u16string Decimal16(int64_t n) { return os::AnsiToWide(std::to_string(n)); }

}  // namespace

class TCvdColumnAssignment {
 public:
  TCvdColumnAssignment(TCvdCoreSolver& solver, std::string_view code, bool keepIndexKeys,
                       bool checkOnly)
      : s_(solver), code_(code), keepIndexKeys_(keepIndexKeys), checkOnly_(checkOnly) {}

  void Run(uint16_t& error);

 private:
  // One assignment from the current position: 0 to go on, else the code
  // that stops the list (error text set).
  uint16_t Step(uint16_t& error);
  // Replaces the solver's error text, so an empty text wipes what an earlier step left there;
  // callers that want to keep that text pass errorText_ itself.
  uint16_t Stop(uint16_t code, std::u16string_view text) {
    s_.errorText_ = text;
    return code;
  }

  TCvdCoreSolver& s_;
  std::string_view code_;
  // The list without the head's trailing byte.
  std::string_view list_;
  bool keepIndexKeys_;
  bool checkOnly_;
  uint16_t table_ = 0;
  size_t pos_ = 1;
};

void TCvdColumnAssignment::Run(uint16_t& error) {
  const bool headed = !code_.empty() && CodeKindOf(code_[0]) == TCvdCodeKind::kTableValue;
  // Only a headed list loses its last byte. Of 14 bytes with a head, list_ keeps 13 and the first
  // target stands at position 4; without a head all 14 count and reading starts at 1.
  list_ = code_.substr(0, headed ? code_.size() - 1 : code_.size());
  table_ = CvdCoreSolver::ReadTargetHandle(s_.CurrentDbContext(), code_, pos_);
  uint16_t stop = 0;
  if (pos_ == 0) {
    stop = Stop(kErrSyntax, {});
    // Position 0 would make list_[pos_ - 1] wrap round, and the report below needs a position
    // inside the code.
    pos_ = 1;
  }
  try {
    while (stop == 0 && pos_ <= list_.size()) {
      stop = Step(error);
      if (stop != 0 || pos_ > list_.size()) break;
      if (CodeKindOf(list_[pos_ - 1]) != TCvdCodeKind::kSeparator) {
        stop = Stop(kErrExpected, u",");
        break;
      }
      // A separator that ends the list moves pos_ past the end and the loop stops without an
      // error, so a trailing ',' is accepted.
      ++pos_;
    }
  } catch (...) {
    // Storage below answers some faults by exceptions; none leaves here.
    const TCvdFailure failure = CurrentFailure();
    // A failure without a positive code of its own is reported as an internal error, because a
    // stop of 0 would look like success.
    stop = Stop(static_cast<uint16_t>(failure.Code > 0 ? failure.Code : kErrInternal),
                os::AnsiToWide(failure.Argument));
  }
  if (stop != 0) {
    error = stop;
    s_.ReportListError(stop, code_, pos_);
  }
}

uint16_t TCvdColumnAssignment::Step(uint16_t& error) {
  // a. The target.
  const TCvdCodeKind kind = CodeKindOf(list_[pos_ - 1]);
  uint16_t handle = 0;
  uint16_t column = 0;
  int32_t recordNo = 0;
  const bool linkPath = kind == TCvdCodeKind::kLinkPath;
  int16_t err = 0;
  if (linkPath) {
    size_t p = pos_;
    uint8_t n = 0;
    std::vector<uint8_t> entries;
    ReadByteTriples(list_, p, n, entries, err);
    if (err != 0) return Stop(kErrIncompleteExpression, {});
    const int16_t rc = s_.FollowLinkChain(entries, n, handle, column, recordNo);
    // Following the chain may have moved the table reached, also when no record was found at its
    // end. Its position is put back at once; the write further down goes by recordNo instead.
    if (rc == 0 || rc == -kErrRecordNotFound) {
      if (TCvdAccessor* reached = s_.AccessorOfHandle(handle)) reached->RestorePosition();
    }
    // When only checking, a link that leads to no record is no error, since the target's table and
    // column are known all the same.
    if (rc < 0 && !(rc == -kErrRecordNotFound && checkOnly_)) {
      return Stop(static_cast<uint16_t>(-rc), s_.errorText_);
    }
    if (handle == 0 || (!checkOnly_ && recordNo <= 0)) return Stop(kErrInternal, s_.errorText_);
    pos_ = p;
  } else if (kind == TCvdCodeKind::kColumn) {
    size_t p = pos_;
    uint8_t h = 0;
    ReadColumnRef(list_, p, h, column, err);
    if (err != 0) return Stop(kErrIncompleteExpression, {});
    pos_ = p;
    // Every plain column must belong to the table of the list. A list that opens with a link path
    // has the primary table for this, so columns of that table may follow.
    if (h != table_) return Stop(kErrSyntax, {});
    handle = h;
  } else {
    return Stop(kErrSyntax, {});
  }
  // b. '=' or ':='.
  if (pos_ > list_.size() || (CodeKindOf(list_[pos_ - 1]) != TCvdCodeKind::kEqual &&
                              CodeKindOf(list_[pos_ - 1]) != TCvdCodeKind::kAssign)) {
    return Stop(kErrEqualsMissing, {});
  }
  ++pos_;
  // c. The value.
  TCvdVariant value;
  auto position = static_cast<int32_t>(std::min<size_t>(pos_, INT32_MAX));
  uint16_t level = 0;
  const auto status = static_cast<int16_t>(
      s_.EvaluateUnreported(0, list_, position, checkOnly_ ? 1 : 3, value, level));
  pos_ = static_cast<size_t>(position);
  // Returned without Stop, which would overwrite the text the evaluation left.
  if (status > 0) return static_cast<uint16_t>(status);
  // A negative status does not end a checking run; it goes to the caller through error while the
  // checks on table and type continue.
  if (status < 0 && checkOnly_) error = static_cast<uint16_t>(status);
  // d.-f. The table, its write right, the column's type.
  TCvdAccessor* accessor = s_.AccessorOfHandle(handle);
  if (accessor == nullptr) return Stop(kErrBadTableName, u"#" + Decimal16(handle));
  TCvdRelation& relation = accessor->GetRelation();
  // Checked for real writes only, so a list can be checked against a table that is not open for
  // modifying.
  if (!checkOnly_ && (relation.AccessMode() & kamModify) == 0) {
    std::string fileName;
    relation.GetFileName(fileName);
    return Stop(kErrNoTableWriteRight, os::AnsiToWide(fileName));
  }
  if (column < 1 || column > relation.ColumnCount()) {
    return Stop(kErrColumnNotFound, u"#" + Decimal16(column));
  }
  const TCvdColumnDef& def = relation.GetColumnDef(column);
  if (!relation.TypeSupportsOperator(static_cast<int16_t>(def.Type()), value.ValueType()) ||
      (def.Flags() & kcfComputed) != 0) {
    std::u16string name;
    s_.MelloTypeName(value.ValueType(), name);
    return Stop(kErrTypeMismatch, name + u" -> " + os::AnsiToWide(ColumnTypeName(def.Type())));
  }
  if (checkOnly_) return 0;
  // h. A key field of the order being read would move the record under
  // the reader's feet.
  if (!linkPath && !keepIndexKeys_ && accessor->Order() == TCvdAccessor::kOrderIndex &&
      accessor->RecordNo() > 0 && accessor->RecordNo() <= relation.GetRecordCount()) {
    // Reached only for a plain column while the table stands on an existing record in index order.
    // A record number of 0 or one beyond the last record skips the test.
    const auto indexNo = static_cast<int16_t>(accessor->IndexNo());
    TCvdIndexFile* index = relation.GetIndex(indexNo);
    if (index != nullptr) {
      const TCvdIndexFields& fields = index->Fields();
      // An index over an expression names no columns to compare, so it is passed over.
      if (index_fields::RawColumn(fields, 1) != index_fields::kExpressionColumn) {
        const int count = index_fields::FieldsCount(fields, relation.MaxIndexFields() - 1);
        for (int i = 1; i <= count; ++i) {
          // Only the low 14 bits of the raw entry are the column number: 0x8003 and 0x0003 both
          // stand for column 3.
          if ((index_fields::RawColumn(fields, i) & 0x3FFF) == column) {
            return Stop(kErrInvalidAccess, os::AnsiToWide(index->Name()));
          }
        }
      }
    }
  }
  // i. The write.
  const int16_t rc = linkPath ? s_.WriteThroughLink(*accessor, recordNo, column, value)
                              : accessor->SetValue(column, value);
  if (rc < 0) {
    const auto code = static_cast<uint16_t>(-rc);
    // The text of the value is the useful detail here, as it is the value itself that could not be
    // resolved.
    if (code == kErrUnknownIdentifier) return Stop(code, value.Text());
    return Stop(code, s_.errorText_);
  }
  // Clears what the caller had in error; a checking run has returned before this and leaves error
  // as it was, or at the evaluation's negative status.
  error = 0;
  return 0;
}

// ---- the solver's entry points ------------------------------------------------------

void TCvdCoreSolver::AssignColumn(std::string_view code, int keepIndexKeys, uint16_t& err,
                                  int checkOnly) {
  TCvdColumnAssignment(*this, code, keepIndexKeys != 0, checkOnly != 0).Run(err);
}

void TCvdCoreSolver::ReportListError(uint16_t error, std::string_view code, size_t reached) {
  // The report is made with object_ at 0, and the former number is put back afterwards for the
  // code that goes on running.
  const uint16_t saved = std::exchange(object_, uint16_t{0});
  ReportRuntimeError(error, code, 1, static_cast<int32_t>(std::min<size_t>(reached, INT32_MAX)));
  object_ = saved;
}

}  // namespace cvd
