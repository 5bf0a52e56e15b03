// Land approved for construction but not yet used ("批而未用地", class
// remark 'P'): the second-level summary PEWY_EJFL by village, ownership
// unit, township and county, its first-level copy PEWY_YJFL and the parcel
// list PEWYTBL. The conditional form of the level builder serves the
// new-construction marker tables as well.

#include <fmt/printf.h>

#include <algorithm>

#include "engine/execute_or_trace.h"
#include "engine/stat_context.h"
#include "landuse/land_use_families.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_quote.h"
#include "platform/host/trace.h"
#include "platform/text/ascii_text.h"
#include "units/unit_conversion.h"

namespace landstat {
namespace {

const char kTitle[] = "汇总批而未用地";

// A row condition without its leading "where", to be added to a statement
// that has a filter of its own: in parentheses, so that terms joined by OR
// stay inside that filter.
std::string WithoutWhere(const std::string& condition) {
  // Skips leading spaces and tabs and, when the next five characters read "where" in any case,
  // returns what follows them; otherwise the condition comes back unchanged. Example: "  WHERE
  // a=1" gives " a=1".
  const std::size_t start = condition.find_first_not_of(" \t");
  if (start != std::string::npos && text::ToLowerAscii(condition.substr(start, 5)) == "where") {
    return condition.substr(start + 5);
  }
  return condition;
}

}  // namespace

// Mu figures keep one decimal; hectares and square metres keep two.
short CStatContext::PewyDecimals(short unit) {
  return unit == kMu ? 1 : 2;
}

// The unconditional form: rows come from RemarkedRows() and are kept when `field` matches `value1`
// or `value2`.
short CStatContext::SumPewyEjfl(const std::string& target, short scope, short unit, short decimals,
                                const std::string& field, const std::string& value1,
                                const std::string& value2) {
  return SumRemarkLevels(target, scope, unit, decimals, field, value1, value2, nullptr);
}

// The conditional form: `condition`, with its own leading "where", selects rows of m_strStatTbl,
// and the match on `field` moves inside each sum.
short CStatContext::SumRemarkEjfl(const std::string& target, short scope, short unit,
                                  short decimals, const std::string& field,
                                  const std::string& value1, const std::string& value2,
                                  const std::string& condition) {
  return SumRemarkLevels(target, scope, unit, decimals, field, value1, value2, &condition);
}

short CStatContext::SumRemarkLevels(const std::string& target, short scope, short unit,
                                    short decimals, const std::string& field,
                                    const std::string& value1, const std::string& value2,
                                    const std::string* condition) {
  const bool conditional = condition != nullptr;
  // A condition of the caller's may select rows of any remark.
  const std::string& source = conditional ? m_strStatTbl : RemarkedRows();
  // Example: field 地类备注 with values P and p gives "地类备注 LIKE P OR 地类备注 LIKE p", each value quoted
  // by db::QuoteText.
  const std::string match = fmt::sprintf("%s LIKE %s OR %s LIKE %s", field, db::QuoteText(value1),
                                         field, db::QuoteText(value2));
  // Conditional sums: Access's iif on the embedded database, CASE WHEN on a
  // server.
  const auto when = [&](const std::string& column) {
    // m_nDbMode 0 is the embedded database; any other mode takes the CASE form.
    return m_nDbMode == 0 ? fmt::format("SUM(iif({} ,{}, 0 ))", match, column)
                          : fmt::format("SUM(CASE WHEN {} THEN {} ELSE 0 END)", match, column);
  };
  std::string sums, village_sums, columns;
  // The three lists are built in step, one entry per class code. The comma is left out only on the
  // first code, while `columns` is still empty.
  for (const std::string& code : m_arrClassCodes) {
    const char* comma = columns.empty() ? "" : ",";
    sums += comma + ("SUM(BM" + code + ") ");
    village_sums += comma + (conditional ? when("BM" + code) : "SUM(BM" + code + ") ");
    columns += comma + ("BM" + code);
  }
  // Closes the column list that `head` opens after XZQZMJ.
  columns += ")";
  const std::string head = "insert into " + target + "(XZQDM,XZQZMJ," + columns;
  const std::string total = conditional ? when("土地总面积") : "SUM(土地总面积)";
  // Scope 0 groups by village code. Other scopes group by the first 12 characters of the ownership
  // unit code; Oracle's substr treats start 0 as 1, so both forms take the same prefix.
  const std::string village = scope == 0  ? "村级代码"
                              : m_bOracle ? "substr(权属单位代码,0,12)"
                                          : "left(权属单位代码,12)";
  // Unconditional rows are filtered by `match` here. Conditional rows are filtered by the caller's
  // condition as given, since `match` already sits in the sums.
  const std::string village_filter = conditional
                                         ? *condition + (scope == 0 ? " " : "")
                                         : (scope == 0 ? "  WHERE " : " WHERE ") + match + " ";
  // The village and unit rows are the same in every unit's table before
  // it is converted.
  const std::string village_select =
      fmt::sprintf(" SELECT %s,%s, %s FROM %s ", village, total, village_sums, source) +
      village_filter + "GROUP BY " + village;
  // A conditional village statement that RunSharedGrouping reports true for is also traced in
  // full.
  if (RunSharedGrouping(head, Dialect().RoundSums(village_select, m_nDecSrc), kTitle,
                        "汇总村级数据失败", !conditional) &&
      conditional) {
    host::yDebugStr(head + village_select);
  }
  // Unit rows are added only for codes matching GroupCodesLike(), grouped by the same column the
  // scope uses.
  if (m_bGroupLevel) {
    const std::string unit_column = scope == 0 ? "座落单位代码" : "权属单位代码";
    const std::string select =
        scope == 0
            ? fmt::sprintf(
                  " SELECT 座落单位代码,%s, %s FROM %s where 座落单位代码 like "
                  "%s",
                  total, village_sums, source, GroupCodesLike())
            : fmt::sprintf(
                  " SELECT 权属单位代码,%s, %s FROM %s WHERE  %s.权属单位代码 LIKE "
                  "%s%s",
                  total, village_sums, source, source, GroupCodesLike(), m_bOracle ? " " : "");
    // The caller's condition loses its "where" and goes in parentheses after AND, so an OR inside
    // it cannot widen the unit filter.
    const std::string filter =
        conditional
            ? " and (" + WithoutWhere(*condition) + ")" +
                  (scope == 0 ? "  GROUP BY " : " GROUP BY ") + unit_column
            : fmt::format("{}AND( {} ) GROUP BY {}", scope == 0 ? " " : "  ", match, unit_column);
    // A failed unit grouping returns 0 at once. The village rows already inserted stay, and no
    // conversion or roll-up runs.
    if (!RunSharedGrouping(head, Dialect().RoundSums(select + filter, m_nDecSrc), kTitle,
                           "汇总村民小组数据失败", !conditional)) {
      return 0;
    }
  }
  // Square-metre tables keep the summed values. Hectare and mu tables are converted from square
  // metres and rounded to `decimals`.
  if (unit == kHectare || unit == kMu) {
    std::vector<std::string> converted = {"XZQZMJ"};
    for (const std::string& code : m_arrClassCodes) converted.push_back("BM" + code);
    if (ConvertFldValue(m_pConn, m_bOracle ? 2 : 1, target, converted,
                        FactorText(kSquareMetre, unit), decimals) == 0) {
      LogFailure("汇总批而未用地", target + " 面积单位转换失败");
    }
    // First-level columns again the sums of their converted sub-classes.
    std::vector<ColumnSum> first_sums;
    std::vector<std::string> first_level;
    // A first-level column is the sum of every three-character code starting with its two
    // characters. For example, BM01 is BM011 plus BM012. A first-level code with no such parts
    // gets no sum but is still listed in `first_level`.
    for (const std::string& first : m_arrClass1Codes) {
      std::vector<std::string> parts;
      for (const std::string& code : m_arrClassCodes) {
        if (code.size() == 3 && code.compare(0, 2, first) == 0) parts.push_back("BM" + code);
      }
      first_level.push_back("BM" + first);
      if (!parts.empty()) first_sums.emplace_back("BM" + first, std::move(parts));
    }
    // Each column SetSumFldValues returns as refused is logged as a failure; the rest stand.
    for (const std::string& refused :
         SetSumFldValues(m_pConn, target, first_sums, Dialect(), decimals)) {
      LogFailure("汇总批而未用地", target + " " + refused + " 求和失败");
    }
    // The unit rows add up to their village in every class; their totals,
    // as every row's, are the sums of the first-level classes.
    if (m_bGroupLevel) {
      // `stepped` holds the converted columns that are neither XZQZMJ nor a first-level sum.
      // XZQZMJ is then balanced as the sum of every first-level column.
      std::vector<std::string> stepped;
      for (const std::string& column : converted) {
        const bool summed = std::any_of(first_sums.begin(), first_sums.end(),
                                        [&](const ColumnSum& sum) { return sum.first == column; });
        if (column != "XZQZMJ" && !summed) stepped.push_back(column);
      }
      first_sums.emplace_back("XZQZMJ", std::move(first_level));
      BalanceUnitRows(target, stepped, first_sums, decimals);
    }
  }
  // The roll-up at 9 runs before the one at 6, with messages 1 and 0 of kLevelMessages.
  RunLoggedStatement(LevelRollUp(head, sums, target, 9, decimals), kTitle, kLevelMessages[1],
                     !conditional);
  RunLoggedStatement(LevelRollUp(head, sums, target, 6, decimals), kTitle, kLevelMessages[0],
                     !conditional);
  // Names are filled only after all rows are in. XZQZMJ is then reset, in every row, to the sum of
  // the first-level columns.
  FillXzqNames(target, "XZQDM", "XZQMC");
  std::vector<std::string> first_level;
  for (const std::string& first : m_arrClass1Codes) first_level.push_back("BM" + first);
  SetSumFldValue(m_pConn, target, "XZQZMJ", first_level, Dialect(), decimals);
  return 1;
}

short CStatContext::StatPewyEjfl() {
  // WithRemarkedRows wraps WithSharedGroupings, so every summary table built here reads the same
  // remarked rows and shared groupings. The remark matched is P in either case.
  WithRemarkedRows([&] {
    WithSharedGroupings([&] {
      ForEachSummaryTable("PEWY_EJFL", [&](const std::string& target, short scope, short unit) {
        SumPewyEjfl(target, scope, unit, PewyDecimals(unit), "地类备注", "P", "p");
      });
    });
  });
  return 1;
}

// Each first-level table copies from its second-level table, so PEWY_EJFL must be filled first.
short CStatContext::StatPewyYjfl() {
  ForEachSummaryTable("PEWY_YJFL",
                      [&](const std::string& target, short, short) { SumPewyYjfl(target); });
  return 1;
}

short CStatContext::SumPewyYjfl(const std::string& target) {
  // The source is the target's name with its last "YJFL" turned into "EJFL". A name without "YJFL"
  // would make std::string::replace throw std::out_of_range.
  std::string source = target;
  source.replace(source.rfind("YJFL"), 4, "EJFL");
  std::string select = "XZQDM,XZQMC,XZQZMJ";
  for (const std::string& first : m_arrClass1Codes) select += ",BM" + first;
  try {
    // With no column list, the insert relies on the target's columns having the order of `select`.
    m_pConn.Execute(fmt::sprintf("INSERT INTO %s select %s FROM %s", target, select, source));
    return 1;
  } catch (const db::DbError& error) {
    LogFailure("汇总批而未用地", target + " 汇总失败", error);
    return 0;
  }
}

short CStatContext::StatPewyTbl() {
  // Square metres whenever wanted: the parcel list has no county-batch
  // exception.
  WithRemarkedRows([&] {
    // Each of the three units is made only when wanted, square metres included.
    for (short unit : {kSquareMetre, kHectare, kMu}) {
      if (WantsUnit(unit)) MakePewyTbl(m_names.UnitCopy(unit, "PEWYTBL"), unit, PewyDecimals(unit));
    }
  });
  return 1;
}

short CStatContext::MakePewyTbl(const std::string& target, short unit, short decimals) {
  // Mu is square metres × 3 / 2000 and hectares is square metres / 10000. For example, 1000 m²
  // gives 1.5 mu and 0.1 ha.
  const std::string area =
      unit == kSquareMetre ? "土地总面积 AS 批而未用面积 "
      : unit == kMu ? fmt::sprintf("round(土地总面积*3/2000,%d) AS 批而未用面积  ", decimals)
                    : fmt::sprintf("round(土地总面积/10000,%d) AS 批而未用面积  ", decimals);
  // Only rows from 来源 地类图斑 with remark P or p are listed, keeping 序号 and 批准文号.
  const std::string query = fmt::sprintf(
      "SELECT 序号,批准文号,%sFROM %s WHERE 来源='地类图斑' AND (地类备注 LIKE 'P' OR 地类备注 "
      "LIKE 'p')",
      area, RemarkedRows());
  // The list of an earlier run is replaced, not kept.
  if (IsTableExist(target)) DropTable(target);
  // SaveQueryAs makes the statement that creates `target` from the query. ExecuteOrTrace's outcome
  // becomes 1 or 0.
  const std::string statement = Dialect().SaveQueryAs(target, query);
  return ExecuteOrTrace(m_pConn, statement) ? 1 : 0;
}

}  // namespace landstat

namespace landstat::landuse {

// Three families run at stages 110, 120 and 210. PEWY_YJFL is ordered after PEWY_EJFL, and the
// other two read the remarked rows.
std::vector<TableFamily> ApprovedUnusedLandFamilies() {
  return {
      {.base = "PEWY_EJFL",
       .stage = 110,
       .builds = Rural,
       .create = [](C& c) { return c.CreatePewyEjflTables(); },
       .fill =
           [](C& c) {
             // The duda run sums by the new-construction marker instead.
             RunVariant{c.m_strVersion}.Has("duda") ? c.StatPewyEjflByMarker() : c.StatPewyEjfl();
           },
       .progress = "汇总批而未用地",
       .reads_remarked_rows = true},
      {.base = "PEWY_YJFL",
       .stage = 120,
       .builds = Rural,
       .create = [](C& c) { return c.CreatePewyYjflTables(); },
       .fill = [](C& c) { c.StatPewyYjfl(); },
       .after = {"PEWY_EJFL"}},
      {.base = "PEWYTBL",
       .stage = 210,
       .builds = Rural,
       .create = NothingToCreate,
       .fill = [](C& c) { c.StatPewyTbl(); },
       .reads_remarked_rows = true},
  };
}

}  // namespace landstat::landuse
