// The per-unit copies of the Inner Mongolia base table: PMstatdataMG,
// MUstatdataMG, GQstatdataMG, one row per group of the fifteen hierarchy and
// ownership columns, converted from unit 1 into their own unit. They are
// made in memory from the groups the base fill kept and written once each.

#include "mongolia/mg_beside.h"
#include "mongolia/mg_stat_context.h"
#include "platform/db/db_error.h"
#include "platform/host/trace.h"
#include "units/converted_copies.h"
#include "units/unit_conversion.h"

namespace landstat {

namespace {

// The wanted units in the order the copies are made.
constexpr short kCopyOrder[] = {kSquareMetre, kMu, kHectare};
// And converted.
constexpr short kConversionOrder[] = {kHectare, kSquareMetre, kMu};

}  // namespace

// Units that are not wanted are skipped, so with none wanted this returns 1; the first failure
// returns 0 at once and the remaining units' tables are not made.
short CMgStatContext::CreateUnitStatTables() {
  for (short unit : kCopyOrder) {
    if (Wants(unit) && CreateUnitStatTable(unit) <= 0) return 0;
  }
  return 1;
}

short CMgStatContext::CreateUnitStatTable(short unit) {
  const std::string table = UnitCopyTable(unit);
  // The held copy of this unit is dropped with its old table, so a copy held before this create is
  // not reused for the new table.
  m_copies.erase(unit);
  try {
    // Any table of an earlier run under this name is put aside before the create, so the create
    // does not meet it; it is dropped later by DropSetAside. SetAside's DbError is caught below
    // like a failed create.
    SetAside(table);
    m_pConn.Execute(UnitCopyStatement(table));
    return 1;
  } catch (const db::DbError& error) {
    LogFailure("建立内蒙古扩展基础数据", table + " 建立失败", error);
    return 0;
  }
}

// Unit copies and the base table differ only in their text columns: the base table's default to an
// empty string.
std::string CMgStatContext::UnitCopyStatement(const std::string& table,
                                              const std::string& options) const {
  return TableStatement(table, " varchar(40)", options);
}

std::string CMgStatContext::StatDataStatement(const std::string& table,
                                              const std::string& options) const {
  return TableStatement(table, " varchar(40) default ''  ", options);
}

// The columns follow m_arrStatFields: the first kMgTextColumns (19) take `text_type`, and every
// later one is a double defaulting to 0. With the twenty fixed columns plus "BM" + code, 土地总面积 and
// each BM column are doubles.
std::string CMgStatContext::TableStatement(const std::string& table, const char* text_type,
                                           const std::string& options) const {
  std::string statement = "Create Table " + table + "(";
  for (std::size_t i = 0; i < m_arrStatFields.size(); ++i) {
    if (i > 0) statement += ",";
    statement += m_arrStatFields[i] + (i < kMgTextColumns ? text_type : " double default 0.00");
  }
  return Dialect().ApplyTypeWords(statement + ")" + options);
}

const mg::MgBesideSchema* CMgStatContext::BesideSchema() {
  // The schema is sought only once: later calls return the same pointer, which is null on a
  // non-server connection or after a failure, so the notice is logged at most once.
  if (m_besideTried) return m_besideSchema.get();
  m_besideTried = true;
  if (m_pConn.Kind() != db::DbKind::kServer) return nullptr;
  try {
    // The run connection's current schema is where MoveInto later places the tables made beside
    // the run.
    const std::string target = m_pConn.Scalar("select current_schema()").AsText();
    m_besideSchema =
        std::make_shared<mg::MgBesideSchema>(m_strConnect, target, m_strPrefix1, m_strPrefix2);
  } catch (const db::DbError& error) {
    LogNotice("数据库", std::string("无法另开连接同时写表, 在本连接上写 (") + error.what() + ")");
  }
  return m_besideSchema.get();
}

bool CMgStatContext::WriteCopyBeside(short unit) {
  const mg::MgBesideSchema* schema = BesideSchema();
  if (!schema) return false;
  if (!m_copiesBeside) {
    // After one failed attempt, every later call returns false without retrying, so the caller
    // writes that copy on the run's own connection.
    if (m_copiesBesideTried) return false;  // the run's own connection writes them
    m_copiesBesideTried = true;
    try {
      m_copiesBeside = std::make_shared<mg::MgBesideLane>(*schema);
    } catch (const db::DbError& error) {
      LogNotice("数据库",
                std::string("无法另开连接同时写扩展基础数据, 在本连接上写 (") + error.what() + ")");
      return false;
    }
  }
  // The lane's write refers to the held copy and to m_texts rather than copying them.
  const mg::MgCopy& copy = HeldCopy(unit);
  m_copiesBeside->Add(
      UnitCopyTable(unit),
      [this](const std::string& table, const std::string& options) {
        return UnitCopyStatement(table, options);
      },
      [this, &copy](db::Connection& connection, const std::string& table) {
        mg::WriteCopy(connection, table, copy, m_texts);
      });
  return true;
}

short CMgStatContext::MoveCopiesBeside() {
  // Without a lane, the copies were written on the run's connection and there is nothing to move.
  if (!m_copiesBeside) return 1;
  for (const mg::MgBesideLane::Outcome& copy : m_copiesBeside->Finish()) {
    try {
      // Create and fill failures are rethrown so that both reach the single log below; the first
      // failure ends the moves with 0.
      if (copy.create_failure) throw *copy.create_failure;
      if (copy.fill_failure) throw *copy.fill_failure;
      SetAside(copy.table);
      m_besideSchema->MoveInto(m_pConn, copy.table);
    } catch (const db::DbError& error) {
      LogFailure("平差内蒙古扩展基础数据", "平差分类面积失败", error);
      return 0;
    }
  }
  return 1;
}

short CMgStatContext::FillUnitStatTables() {
  // The groupings exist only when this context's fill wrote the base rows, so the copies are never
  // built from a table filled elsewhere.
  if (!m_groups.Begun()) {
    LogFailure("汇总内蒙古扩展基础数据",
               "内蒙古基础汇总表不是本次汇总填写的, 无法生成扩展基础数据");
    return 0;
  }
  // The base rows were grouped once, as the fill wrote them: every copy
  // starts as those sums.
  std::vector<short> units;
  for (short unit : kCopyOrder) {
    if (Wants(unit)) units.push_back(unit);
  }
  mg::MgCopy grouped;
  try {
    grouped = m_groups.TakeCopy();
  } catch (const db::DbError& error) {
    LogFailure("汇总内蒙古扩展基础数据", "无法生成扩展基础数据", error);
    return 0;
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Every unit but the last gets a copy of the groupings, and the last takes them by move. For
    // square metres and mu, i=0 copies and i=1 moves.
    m_copies[units[i]] = i + 1 < units.size() ? grouped : std::move(grouped);
  }
  host::yDebugTime("内蒙古扩展基础数据 汇总");
  try {
    ConvertUnitStatTables();
  } catch (const db::DbError& error) {
    LogFailure("转换内蒙古扩展基础数据", "转换失败", error);
    return 0;
  }
  host::yDebugTime("内蒙古扩展基础数据 转换");
  // The balancing writes every copy, unit 1's the reference.
  const short balanced = BalanceAndWrite(true);
  host::yDebugTime("内蒙古扩展基础数据 平差");
  return balanced;
}

// For each unit, only a configured slot of that unit is converted, using the slot's decimals. Unit
// 1 itself and units with no factor text from unit 1 are skipped, and the figures are converted in
// place.
void CMgStatContext::ConvertUnitStatTables() {
  for (short unit : kConversionOrder) {
    for (const UnitSlot& slot : ConfiguredUnits()) {
      const std::string factor = FactorText(m_nUnit1, unit);
      if (slot.unit != unit || unit == m_nUnit1 || factor.empty()) continue;
      const units::AreaConversion convert(factor, UnitFactor(m_nUnit1, unit), slot.decimals);
      for (double& figure : HeldCopy(unit).figures) figure = convert(figure);
    }
  }
}

}  // namespace landstat
