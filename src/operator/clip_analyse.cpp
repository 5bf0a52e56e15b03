#include "operator/clip_analyse.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/layer_checks.h"
#include "engine/rounding.h"
#include "engine/run_log.h"
#include "platform/db/reads_apart.h"
#include "platform/gis/attribute_expression.h"
#include "platform/gis/gis_error.h"
#include "platform/gis/layers.h"
#include "platform/text/number_text.h"

namespace landstat {
namespace {

using gis::EntityKind;
using gis::LayerHandle;
using gis::Record;

constexpr char kPointArea[] = "零星地物面积";
constexpr char kLineArea[] = "线状地物面积";
constexpr char kDeducted[] = "扣除地类面积";
constexpr char kCoefficient[] = "扣除地类系数";
constexpr char kSeatCode[] = "座落单位代码";
constexpr char kWidth[] = "宽度";
constexpr char kLineLength[] = "线长度";
constexpr char kRatio[] = "扣除比例";
constexpr char kSeat1[] = "扣除图斑座落代码1";
constexpr char kSeat2[] = "扣除图斑座落代码2";
constexpr char kBooked1[] = "图斑编号1";
constexpr char kBooked2[] = "图斑编号2";
constexpr char kBookedPoint[] = "图斑编号";
constexpr char kPointParcel[] = "座落图斑编号";
constexpr int kBookingWidth = 30;
constexpr double kTiny = 0.000001;
// The records a thread of the repair takes at a time.
constexpr long kChunk = 2048;
// A deduction coefficient is below 100 (percent): at 100 the deduction
// takes the whole parcel and its features would be given up.
constexpr double kCoefficientBelow = 100;

// The fields that differ between the land-use and the farmland layers.
struct ModeFields {
  const char* gross;   // gross area of a parcel
  const char* number;  // parcel number
  const char* net;     // net area of a parcel
  const char* side1;   // the line's link to the parcel on side 1
  const char* side2;
};
constexpr ModeFields kLandUse = {"图斑面积", "图斑编号", "图斑地类面积", "扣除图斑编号1",
                                 "扣除图斑编号2"};
constexpr ModeFields kFarmland = {"基本农田图斑面积", "基本农田图斑编号", "基本农田地类面积",
                                  "基本农田图斑编号1", "基本农田图斑编号2"};

std::string Fixed(double value, int decimals) {
  return fmt::format("{:.{}f}", value, decimals);
}

double ValueOf(const std::string& text) {
  return text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr);
}

bool Near(double value, double target) {
  return value >= target - kTiny && value <= target + kTiny;
}

// A parcel's deduction coefficient as a fraction (DeductionFraction), judged
// on the text its source holds (`checks` watches 扣除地类系数); an empty one
// is 0. Nothing, with the reason in `problem`, for a text that is no
// number or a number that is not finite, negative, or 100 and above.
std::optional<double> CoefficientFraction(const std::string& text, std::string& problem) {
  const std::optional<double> value = text::TextToNumber(text);
  if (value && std::isfinite(*value) && *value >= 0 && *value < kCoefficientBelow) {
    return DeductionFraction(*value);
  }
  problem = "'" + text + "' 不是 0 到 100 (不含 100) 的数值";
  return std::nullopt;
}

// The deduction of a parcel without line and point areas: 扣除地类面积 := A × c
// and `remainder_field` := A − that, A read from `area_field`, c from the
// coefficient's stored text; 线状地物面积 and 零星地物面积 emptied. False, the
// record left as it was, for a coefficient that is refused.
bool DeductWithoutFeatures(const std::string& coefficient, Record& record, const char* area_field,
                           const char* remainder_field) {
  std::string problem;
  const std::optional<double> fraction = CoefficientFraction(coefficient, problem);
  if (!fraction) return false;  // left as it was (clip_analyse logs it)
  const double area = record.Number(area_field);
  double deduction = *fraction * area;
  if (deduction <= 0.00001) deduction = 0;
  record.SetText(kLineArea, "");
  record.SetText(kPointArea, "");
  record.SetText(kDeducted, Fixed(deduction, 2));
  record.SetText(remainder_field, Fixed(area - deduction, 2));
  return true;
}

void RequireFields(LayerHandle layer, const std::vector<const char*>& fields) {
  for (const char* field : fields) {
    if (!gis::HasField(layer, field)) {
      throw gis::GisError("layer \"" + gis::LayerName(layer) + "\" has no field \"" + field +
                          "\", which the repair of a clipped range needs");
    }
  }
}

// Reads record `number`, applies `change` and writes it back; false when the
// record does not read.
template <typename Change>
bool Rewrite(LayerHandle layer, EntityKind kind, long number, Change change) {
  Record record;
  if (!gis::ReadRecord(layer, kind, number, record)) return false;
  change(record);
  gis::WriteRecord(layer, record);
  return true;
}

// The records of one layer held in memory while the repair works on them,
// by record number (a number without a record stays unread), read in one
// walk. Each step of the repair notes the records it changed and those it
// deletes; WriteBack then writes each noted record once, holding every
// step's changes, and deletes.
class HeldLayer {
 public:
  // `kept`, when given, may hold the layer's records as its cut wrote
  // them (gis::TakeRecords): they are taken rather than read.
  HeldLayer(LayerHandle layer, EntityKind kind, gis::KeptFeatures* kept = nullptr) : layer_(layer) {
    if (std::optional<std::vector<Record>> taken =
            kept ? gis::TakeRecords(layer, kind, *kept) : std::nullopt) {
      records_ = std::move(*taken);
    } else {
      Read(kind);
    }
    notes_.assign(records_.size(), Note::kKept);
  }

  // The highest record number + 1, as gis::RecordCount.
  long Count() const { return static_cast<long>(records_.size()); }
  // Record `number`; null when the layer has none of that number.
  Record* Find(long number) {
    if (number < 1 || number >= Count()) return nullptr;
    Record& record = records_[static_cast<std::size_t>(number)];
    return record.IsRead() ? &record : nullptr;
  }
  std::span<Record> Records() { return records_; }

  // Notes that a step writes `record` back, when one of the fields it set
  // took another value (Record::Changed): a record that keeps its values is
  // not written again.
  void Write(const Record& record) {
    Note& note = notes_[static_cast<std::size_t>(record.Number())];
    if (note == Note::kKept && record.Changed()) note = Note::kWritten;
  }
  // Whether a step noted `number` to be written back.
  bool Written(long number) const {
    return notes_[static_cast<std::size_t>(number)] == Note::kWritten;
  }
  // Deletes the records `expression` selects (gis::DeleteByExpression).
  void DeleteSelected(const std::string& expression) {
    const gis::AttributeExpression selection = gis::AttributeExpression::Parse(expression);
    for (long number = 1; number < Count(); ++number) {
      const Record* record = Find(number);
      if (record && selection.Matches(*record)) {
        notes_[static_cast<std::size_t>(number)] = Note::kDeleted;
      }
    }
  }
  // Writes the records noted, then deletes those noted for it, each in
  // ascending order.
  void WriteBack() {
    for (long number = 1; number < Count(); ++number) {
      if (notes_[static_cast<std::size_t>(number)] == Note::kWritten) {
        gis::WriteRecord(layer_, records_[static_cast<std::size_t>(number)]);
      }
    }
    for (long number = 1; number < Count(); ++number) {
      if (notes_[static_cast<std::size_t>(number)] == Note::kDeleted) {
        gis::DeleteRecord(layer_, number);
      }
    }
  }

 private:
  void Read(EntityKind kind) {
    const long count = gis::RecordCount(layer_, kind);
    records_.resize(static_cast<std::size_t>(std::max(count, 1L)));
    for (long number = 1; number < count; ++number) {
      gis::ReadRecord(layer_, kind, number, records_[static_cast<std::size_t>(number)]);
    }
  }

  enum class Note { kKept, kWritten, kDeleted };
  LayerHandle layer_;
  std::vector<Record> records_;
  std::vector<Note> notes_;
};

// A feature booked to the parcel in hand, to be given up when the parcel
// keeps no net area.
struct Booked {
  long number = 0;
  bool point = false;
  const char* field = nullptr;  // the booking field to empty
};

// What the walk over the parcels reads of a line near one: whether it was
// read and has a usable geometry, the parcels beside it, its area, ratio
// and the links of its two sides.
struct LineFacts {
  bool read = false;
  bool usable = false;
  std::optional<gis::LineSides> sides;
  double area = 0, ratio = 0;
  std::string seat1, link1, seat2, link2;
};

// What the walk reads of a scattered feature: the parcel holding a point
// on its surface (0: none, or the feature has no geometry or was not read)
// and its area.
struct PointFacts {
  long parcel = 0;
  double area = 0;
};

// Runs `task` for every number from 0 to `count` - 1 on up to
// db::Workers() threads, the calling one among them, each taking the next
// number not yet taken. What a task raises ends the others' work and is
// raised again once every thread has ended.
void InParallel(std::size_t count, const std::function<void(std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  std::mutex failed;
  std::exception_ptr failure;
  const auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        task(i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failed);
        if (!failure) failure = std::current_exception();
        next = count;
      }
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = count > 0 ? std::min(db::Workers(), count) - 1 : 0;
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the process's limit: the threads started do the rest
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

// A booking the walk over the parcels makes: a feature's booking field
// takes a parcel's number (or none, when the parcel gives it up).
struct Booking {
  LayerHandle layer = 0;
  long number = 0;
  const char* field = nullptr;
  std::string parcel_number;
};

// What the walk decides for one parcel, on a thread of its own, with the
// parcel's record changed as the repair leaves it; taken in the order of
// the parcels, as one walk would have logged and booked it.
struct ParcelDecision {
  bool unusable = false;               // logged; the parcel is left as it was
  std::vector<long> unusable_lines;    // lines beside it without a usable geometry, logged
  std::vector<Booking> bookings;       // in the order made
  std::optional<std::string> refused;  // why its coefficient is refused: logged, left as it was
  std::exception_ptr failure;
};

// The repair reads each layer once and works on its records in memory; the
// records it changes are written back together at the end, each once, in
// the transaction of clip_analyse. Every step judges and changes the
// records as it would have read them back from the layer after the steps
// before it.
class ClipRun {
 public:
  ClipRun(LayerHandle parcels, LayerHandle lines, LayerHandle points, const ModeFields& fields,
          StatRunLog* log, gis::KeptFeatures* parcel_features)
      : parcel_features_(parcel_features),
        parcels_(parcels),
        lines_(lines),
        points_(points),
        fields_(fields),
        log_(log ? *log : own_log_),
        parcel_checks_(log_, parcels) {}

  void Run() {
    PrepareFields();
    auto lines = std::make_unique<HeldLayer>(lines_, EntityKind::kLine);
    auto points = std::make_unique<HeldLayer>(points_, EntityKind::kPoint);
    lines_held_ = lines.get(), points_held_ = points.get();
    // A second run starts from no bookings, as the first did.
    EmptyField(*lines, kBooked1);
    EmptyField(*lines, kBooked2);
    EmptyField(*points, kBookedPoint);
    decimals_ = gis::DeclaredDecimals(parcels_, fields_.net).value_or(2);
    const int coefficient_decimals = gis::DeclaredDecimals(parcels_, kCoefficient).value_or(0);
    gis::SetFieldDecimals(points_, kPointArea, decimals_);
    LineAreas(*lines);
    gis::SetFieldDecimals(parcels_, fields_.gross, decimals_);
    gis::SetFieldDecimals(parcels_, kCoefficient, coefficient_decimals);
    auto parcels = std::make_unique<HeldLayer>(parcels_, EntityKind::kRegion, parcel_features_);
    parcels_held_ = parcels.get();
    WalkParcels(*parcels, *lines, *points);
    SettleFeatures(*lines, *points);
    DeductEmptied(*parcels);
    for (auto* held : {&parcels, &points, &lines}) {
      (*held)->WriteBack();
      held->reset();
    }
  }

 private:
  // The fields the repair adds, then those it needs; the records whose
  // coefficient holds text are noted.
  void PrepareFields() {
    // Farmland parcels often carry no line and point areas of their own;
    // the repair books them there, so the fields are added.
    for (const char* field : {kPointArea, kLineArea}) {
      gis::AddField(parcels_, {field, gis::FieldType::kDouble, 0, 0});
    }
    RequireFields(parcels_, {fields_.gross, fields_.number, fields_.net, kCoefficient, kSeatCode,
                             kPointArea, kLineArea, kDeducted});
    RequireFields(lines_,
                  {kWidth, kLineArea, kRatio, kSeat1, kSeat2, fields_.side1, fields_.side2});
    RequireFields(points_, {kPointArea, kPointParcel});
    parcel_checks_.WatchNumbers(kCoefficient);
    for (const auto& [layer, field] : {std::pair{lines_, kBooked1}, std::pair{lines_, kBooked2},
                                       std::pair{points_, kBookedPoint}}) {
      gis::AddField(layer, {field, gis::FieldType::kText, kBookingWidth, 0});
    }
  }

  // The bookings the walk leaves, then each feature's link copied from its
  // booking; the features booked to no parcel are to be deleted.
  void SettleFeatures(HeldLayer& lines, HeldLayer& points) {
    ApplyBookings();
    CopyField(lines, kBooked1, fields_.side1);
    CopyField(lines, kBooked2, fields_.side2);
    CopyField(points, kBookedPoint, kPointParcel);
    points.DeleteSelected(std::string(kBookedPoint) + "==''");
    lines.DeleteSelected(std::string(kBooked1) + "==''&&" + kBooked2 + "==''");
  }

  // `field` := "" on every record (gis::UpdateByExpression).
  static void EmptyField(HeldLayer& layer, const char* field) {
    for (Record& record : layer.Records()) {
      if (!record.IsRead()) continue;
      record.SetText(field, "");
      layer.Write(record);
    }
  }

  // `target` := the text of `source` on every record (gis::CopyField).
  static void CopyField(HeldLayer& layer, const char* source, const char* target) {
    for (Record& record : layer.Records()) {
      if (!record.IsRead()) continue;
      record.SetText(target, record.Text(source));
      layer.Write(record);
    }
  }

  // The parcels left with no net area (0.00001 at most, or none) take
  // their deduction without line and point areas, as dealAiExp gives it once
  // the walk's records are written: a parcel the walk writes is judged by
  // the figures written, one it leaves by what its source holds.
  void DeductEmptied(HeldLayer& parcels) {
    const gis::AttributeExpression emptied =
        gis::AttributeExpression::Parse(std::string(fields_.net) + "<=0.00001");
    for (Record& parcel : parcels.Records()) {
      if (!parcel.IsRead() || !emptied.Matches(parcel)) continue;
      const std::string coefficient = parcels.Written(parcel.Number())
                                          ? parcel.Text(kCoefficient)
                                          : parcel_checks_.StoredText(parcel, kCoefficient);
      if (DeductWithoutFeatures(coefficient, parcel, fields_.gross, fields_.net)) {
        parcels.Write(parcel);
      }
    }
  }

  // Every line's area from its measured length and its width.
  void LineAreas(HeldLayer& lines) {
    if (lines.Count() <= 1) return;
    const int length_decimals = gis::DeclaredDecimals(lines_, kLineLength).value_or(1);
    const int width_decimals = gis::DeclaredDecimals(lines_, kWidth).value_or(1);
    if (gis::HasField(lines_, kLineLength)) {
      gis::SetFieldDecimals(lines_, kLineLength, length_decimals);
    }
    gis::SetFieldDecimals(lines_, kWidth, width_decimals);
    for (long number = 1; number < lines.Count(); ++number) {
      Record* line = lines.Find(number);
      if (!line || !Usable(lines_, *line)) continue;
      const double length = RoundToDecimals(line->Length(), length_decimals);
      const double width = RoundToDecimals(line->Number(kWidth), width_decimals);
      line->SetText(kLineArea, Fixed(RoundToDecimals(length * width, decimals_), decimals_));
      lines.Write(*line);
    }
  }

  bool Usable(LayerHandle layer, const Record& record) {
    if (record.GeometryIsUsable()) return true;
    LogUnusable(layer, record.Number());
    return false;
  }

  // Logs a record without a usable geometry once, however many parcels
  // it lies beside.
  void LogUnusable(LayerHandle layer, long number) {
    if (!unusable_logged_.emplace(layer, number).second) return;
    log_.LogFailure("范围图层整理", "图层 " + gis::LayerName(layer) + " 的记录 " +
                                        std::to_string(number) + " 没有有效的图形，已跳过");
  }

  // What the repair asks of each parcel's geometry, before the region
  // finder takes the geometries.
  void NoteParcelShapes(HeldLayer& parcels) {
    std::vector<ParcelShape>& shapes = searches_->parcel_shapes;
    shapes.assign(static_cast<std::size_t>(parcels.Count()), ParcelShape{});
    InChunks(parcels.Count(), [&](long number) {
      const Record* parcel = parcels.Find(number);
      if (!parcel) return;
      ParcelShape& shape = shapes[static_cast<std::size_t>(number)];
      shape.usable = parcel->GeometryIsUsable();
      if (shape.usable) shape.bounds = *parcel->Bounds();
    });
  }

  // `each` for every record number from 1 to `count` - 1, in chunks on
  // threads of their own (InParallel).
  static void InChunks(long count, const std::function<void(long)>& each) {
    const long chunks = (count + kChunk - 1) / kChunk;
    InParallel(static_cast<std::size_t>(chunks), [&](std::size_t chunk) {
      const long first = std::max(1L, static_cast<long>(chunk) * kChunk);
      const long end = std::min(count, static_cast<long>(chunk + 1) * kChunk);
      for (long number = first; number < end; ++number) each(number);
    });
  }

  // What the walk reads of each line and scattered feature, before it
  // starts: a line's or a feature's facts are the same at every parcel
  // near it.
  void NoteFacts(HeldLayer& lines, HeldLayer& points) {
    std::vector<LineFacts>& line_facts = searches_->line_facts;
    std::vector<PointFacts>& point_facts = searches_->point_facts;
    line_facts.assign(static_cast<std::size_t>(lines.Count()), LineFacts{});
    point_facts.assign(static_cast<std::size_t>(points.Count()), PointFacts{});
    InChunks(lines.Count(), [&](long number) {
      if (const Record* line = lines.Find(number)) {
        line_facts[static_cast<std::size_t>(number)] = FactsOfLine(*line);
      }
    });
    InChunks(points.Count(), [&](long number) {
      if (const Record* point = points.Find(number)) {
        point_facts[static_cast<std::size_t>(number)] = FactsOfPoint(*point);
      }
    });
  }

  // The walk over the parcels: what each parcel books and how it is
  // repaired is decided in chunks on threads of their own (each parcel's
  // record changed by its own), then logged and booked in the order of the
  // parcels. The searches around each parcel go to copies of the features'
  // geometries; the parcels' own go to the region finder once what the walk
  // asks of each is noted.
  void WalkParcels(HeldLayer& parcels, HeldLayer& lines, HeldLayer& points) {
    searches_ = std::make_unique<Searches>(points, lines);
    NoteParcelShapes(parcels);
    searches_->parcel_regions.emplace(parcels.Records());
    NoteFacts(lines, points);
    std::vector<ParcelDecision> decisions(static_cast<std::size_t>(parcels.Count()));
    InChunks(parcels.Count(), [&](long number) {
      Record* parcel = parcels.Find(number);
      if (!parcel) return;
      ParcelDecision& decision = decisions[static_cast<std::size_t>(number)];
      try {
        Decide(*parcel, decision);
      } catch (...) {
        decision.failure = std::current_exception();
      }
    });
    searches_.reset();  // freed before the records are written, which then take less memory
    for (long number = 1; number < parcels.Count(); ++number) {
      Record* parcel = parcels.Find(number);
      if (parcel) Apply(*parcel, decisions[static_cast<std::size_t>(number)]);
    }
  }

  // Logs and books what was decided for a parcel.
  void Apply(Record& parcel, const ParcelDecision& decision) {
    if (decision.failure) std::rethrow_exception(decision.failure);
    if (decision.unusable) LogUnusable(parcels_, parcel.Number());
    for (long line : decision.unusable_lines) LogUnusable(lines_, line);
    // A booking is held until the parcels are all repaired: a line booked
    // by the parcels on both sides, or given up again, then takes its last
    // bookings once.
    for (const Booking& booking : decision.bookings) {
      bookings_[{booking.layer, booking.number}][booking.field] = booking.parcel_number;
    }
    if (decision.refused) {
      parcel_checks_.Fail(parcel, kCoefficient, *decision.refused + ", 图斑未修复");
      return;
    }
    // A parcel whose figures stay as they were is not written again.
    if (!decision.unusable) parcels_held_->Write(parcel);
  }

  // Books the parcel's features and repairs its figures (see WalkParcels).
  void Decide(Record& parcel, ParcelDecision& decision) const {
    const ParcelShape& shape = searches_->parcel_shapes[static_cast<std::size_t>(parcel.Number())];
    if (!shape.usable) {
      decision.unusable = true;
      return;
    }
    gis::Rect rect = shape.bounds;
    rect.min_x -= 0.01, rect.min_y -= 0.01, rect.max_x += 0.01, rect.max_y += 0.01;
    const std::string code = parcel.Text(kSeatCode), parcel_number = parcel.Text(fields_.number);
    std::vector<Booked> booked;
    const double points = BookPoints(rect, parcel_number, booked, parcel, decision);
    const double lines = BookLines(rect, code, parcel_number, booked, parcel, decision);
    std::string problem;
    const std::optional<double> fraction =
        CoefficientFraction(parcel_checks_.StoredText(parcel, kCoefficient), problem);
    if (!fraction) {
      // The parcel is left as it was; its features stay booked to it, so
      // none of them is removed.
      decision.refused = problem;
      return;
    }
    const double base = parcel.Number(fields_.gross) - lines - points;
    double deduction = base * *fraction;
    if (deduction <= kTiny) deduction = 0;
    const std::string deduction_text = Fixed(RoundToDecimals(deduction, decimals_), decimals_);
    parcel.SetText(kDeducted, deduction_text);
    const double net = base - ValueOf(deduction_text);
    // A parcel that keeps no net area gives its features up.
    if (net <= kTiny) {
      for (const Booked& feature : booked) {
        decision.bookings.push_back(
            {feature.point ? points_ : lines_, feature.number, feature.field, ""});
      }
    }
    parcel.SetText(fields_.net, Fixed(net, decimals_));
  }

  // The scattered features lying in the parcel: booked to it, their areas
  // summed into its 零星地物面积; gives the sum as written.
  double BookPoints(const gis::Rect& rect, const std::string& parcel_number,
                    std::vector<Booked>& booked, Record& parcel, ParcelDecision& decision) const {
    const std::vector<long> near = searches_->near_points.RecordsInRect(rect);
    if (near.empty()) {
      parcel.SetText(kPointArea, "0");
      return 0;
    }
    double sum = 0;
    for (long number : near) {
      const PointFacts& point = searches_->point_facts[static_cast<std::size_t>(number)];
      if (point.parcel != parcel.Number()) continue;
      booked.push_back({number, true, kBookedPoint});
      sum += point.area;
      decision.bookings.push_back({points_, number, kBookedPoint, parcel_number});
    }
    const std::string text = Fixed(sum, decimals_);
    parcel.SetText(kPointArea, text);
    return ValueOf(text);
  }

  // The linear features beside the parcel whose links name it: a line of
  // ratio 0.5 gives each side its half, one of ratio 1 all to side 1.
  double BookLines(const gis::Rect& rect, const std::string& code, const std::string& parcel_number,
                   std::vector<Booked>& booked, Record& parcel, ParcelDecision& decision) const {
    const long parcel_record = parcel.Number();
    const std::vector<long> near = searches_->near_lines.RecordsInRect(rect);
    if (near.empty()) {
      parcel.SetText(kLineArea, "0");
      return 0;
    }
    double sum = 0;
    for (long number : near) {
      const LineFacts& line = searches_->line_facts[static_cast<std::size_t>(number)];
      if (!line.read) continue;
      if (!line.usable) {
        decision.unusable_lines.push_back(number);
        continue;
      }
      const std::optional<gis::LineSides>& sides = line.sides;
      if (!sides || (sides->left != parcel_record && sides->right != parcel_record)) continue;
      const double area = line.area, ratio = line.ratio;
      if (line.seat1 == code && line.link1 == parcel_number) {
        booked.push_back({number, false, kBooked1});
        sum += Near(ratio, 0.5) ? xcDotOut(area, 0, static_cast<short>(decimals_)) : area;
        decision.bookings.push_back({lines_, number, kBooked1, parcel_number});
      } else if (line.seat2 == code && line.link2 == parcel_number) {
        booked.push_back({number, false, kBooked2});
        if (Near(ratio, 1)) continue;  // all of it belongs to side 1
        sum += xcDotOut(area, 1, static_cast<short>(decimals_));
        decision.bookings.push_back({lines_, number, kBooked2, parcel_number});
      }
    }
    const std::string text = Fixed(sum, decimals_);
    parcel.SetText(kLineArea, text);
    return ValueOf(text);
  }

  // What the walk reads of a line: the bookings change no line until the
  // walk ends.
  LineFacts FactsOfLine(const Record& line) const {
    LineFacts facts;
    facts.read = true;
    facts.usable = line.GeometryIsUsable();
    if (!facts.usable) return facts;
    // The parcels beside the line, found once for the parcels on both sides.
    facts.sides = searches_->parcel_regions->RegionsBesideLine(line.LineVertices());
    facts.area = line.Number(kLineArea);
    facts.ratio = line.Number(kRatio);
    facts.seat1 = line.Text(kSeat1);
    facts.link1 = line.Text(fields_.side1);
    facts.seat2 = line.Text(kSeat2);
    facts.link2 = line.Text(fields_.side2);
    return facts;
  }

  // What the walk reads of a scattered feature: its area and the parcel
  // holding a point on its surface.
  PointFacts FactsOfPoint(const Record& point) const {
    PointFacts facts;
    const std::optional<gis::Point> at = point.Bounds() ? point.PointOnSurface() : std::nullopt;
    if (at) facts.parcel = searches_->parcel_regions->RegionContaining(*at);
    facts.area = point.Number(kPointArea);
    return facts;
  }

  // Each booked feature takes its last bookings, in record order; one whose
  // bookings leave it as it was is not written.
  void ApplyBookings() {
    for (const auto& [feature, fields] : bookings_) {
      const auto& [layer, number] = feature;
      HeldLayer& held = layer == lines_ ? *lines_held_ : *points_held_;
      Record* record = held.Find(number);
      if (!record) continue;
      for (const auto& [field, text] : fields) record->SetText(field, text);
      held.Write(*record);
    }
  }

  gis::KeptFeatures* parcel_features_;
  LayerHandle parcels_, lines_, points_;
  const ModeFields& fields_;
  StatRunLog own_log_;  // counts what is logged when the caller gives no log
  StatRunLog& log_;
  LayerChecks parcel_checks_;
  int decimals_ = 2;
  HeldLayer* parcels_held_ = nullptr;
  HeldLayer* lines_held_ = nullptr;
  HeldLayer* points_held_ = nullptr;
  std::set<std::pair<LayerHandle, long>> unusable_logged_;
  // What the walk over the parcels searches in and reads of each record,
  // by record number; freed once the walk is done.
  struct ParcelShape {
    bool usable = false;  // Record::GeometryIsUsable
    gis::Rect bounds;
  };
  struct Searches {
    Searches(HeldLayer& points, HeldLayer& lines)
        : near_points(points.Records()), near_lines(lines.Records()) {}
    const gis::RecordFinder near_points, near_lines;
    std::optional<gis::RegionFinder> parcel_regions;  // made once the shapes are noted
    std::vector<ParcelShape> parcel_shapes;
    std::vector<LineFacts> line_facts;
    std::vector<PointFacts> point_facts;
  };
  std::unique_ptr<Searches> searches_;
  // The bookings of the walk by layer and record, the last of each: the
  // text of each booking field set.
  std::map<std::pair<LayerHandle, long>, std::map<std::string, std::string>> bookings_;
};

}  // namespace

double DeductionFraction(double coefficient) {
  // A coefficient of exactly 1 is 1 percent, as every other whole value is;
  // read as a fraction it would deduct the whole parcel.
  return coefficient >= 1 ? coefficient * 0.01 : coefficient;
}

short clip_analyse(short parcels, short lines, short points, short mode, StatRunLog* log,
                   gis::KeptFeatures* parcel_features) {
  if (parcels <= 0 || lines <= 0 || points <= 0) return 0;
  gis::EditTransaction edits({parcels, lines, points});
  ClipRun(parcels, lines, points, mode == 0 ? kLandUse : kFarmland, log, parcel_features).Run();
  edits.Commit();
  return 1;
}

short dealAiExp(short layer, short kind, const char* area_field, const char* remainder_field,
                const char* expression) {
  if (!gis::IsLayerValid(layer) || kind < -1 || !area_field || !remainder_field || !expression) {
    return 0;
  }
  const EntityKind entities = kind < 0 ? EntityKind::kTable : static_cast<EntityKind>(kind);
  const std::vector<long> chosen = gis::SelectByExpression(layer, entities, expression);
  if (chosen.empty()) return 0;
  StatRunLog unwritten;
  LayerChecks checks(unwritten, layer, false);
  checks.WatchNumbers(kCoefficient);
  for (long number : chosen) {
    Record record;
    if (!gis::ReadRecord(layer, entities, number, record)) continue;
    if (DeductWithoutFeatures(checks.StoredText(record, kCoefficient), record, area_field,
                              remainder_field)) {
      gis::WriteRecord(layer, record);
    }
  }
  return 1;
}

namespace {

// How the two attribute repairs differ.
struct AttributeRepair {
  bool write_line_area;  // the line's own 线状地物面积 := its area
  bool split_on_grid;    // halves by xcDotOut at 2 decimals, else area × 0.5
  bool first_of_many;    // a link naming several parcels books to the first, else to none
  double factor;         // of 扣除地类系数
};
constexpr AttributeRepair kClipRepair = {true, true, true, 0.01};
constexpr AttributeRepair kJbntRepair = {false, false, false, 1};

constexpr char kParcelNumber[] = "图斑编号";
constexpr char kGross[] = "图斑面积";
constexpr char kNet[] = "图斑地类面积";
constexpr char kLinkNumber1[] = "扣除图斑编号1";
constexpr char kLinkNumber2[] = "扣除图斑编号2";
// A line's link to the parcel on one side and the fields of that side,
// emptied when the link names neither parcel beside the line.
struct LineSide {
  const char* link;
  std::array<const char*, 4> fields;
};
constexpr LineSide kLineSides[] = {
    {kLinkNumber1, {"权属单位代码1", "扣除图斑权属代码1", kSeat1, kLinkNumber1}},
    {kLinkNumber2, {"权属单位代码2", "扣除图斑权属代码2", kSeat2, kLinkNumber2}},
};

class AttributeRun {
 public:
  AttributeRun(LayerHandle parcels, LayerHandle lines, LayerHandle points,
               const AttributeRepair& rule)
      : parcels_(parcels), lines_(lines), points_(points), rule_(rule) {}

  void Run() {
    RequireFields(parcels_, {kParcelNumber, kSeatCode, kGross, kNet, kCoefficient, kLineArea,
                             kPointArea, kDeducted});
    const long count = gis::RecordCount(parcels_, EntityKind::kRegion);
    for (long number = 1; number < count; ++number) {
      Rewrite(parcels_, EntityKind::kRegion, number, [&](Record& parcel) {
        parcel.SetText(kLineArea, "");
        parcel.SetText(kPointArea, "");
        by_link_[{parcel.Text(kSeatCode), parcel.Text(kParcelNumber)}].push_back(number);
      });
    }
    if (lines_ > 0) BookLines();
    if (points_ > 0) BookPoints();
    for (long number = 1; number < count; ++number) {
      Rewrite(parcels_, EntityKind::kRegion, number, [&](Record& parcel) {
        const double gross = parcel.Number(kGross);
        const double deduction = gross * parcel.Number(kCoefficient) * rule_.factor;
        const double net = gross - parcel.Number(kLineArea) - parcel.Number(kPointArea) - deduction;
        parcel.SetText(kDeducted, Fixed(deduction, 6));
        parcel.SetText(kNet, Fixed(net, 6));
      });
    }
    gis::SaveLayer(parcels_);
    if (lines_ > 0) gis::SaveLayer(lines_);
  }

 private:
  void BookLines() {
    RequireFields(lines_, {kRatio, kWidth, kLinkNumber1, kLinkNumber2, kSeat1, kSeat2});
    const char* length_field =
        gis::HasField(lines_, "长度") || !gis::HasField(lines_, "length") ? "长度" : "length";
    RequireFields(lines_, {length_field});
    if (rule_.write_line_area) RequireFields(lines_, {kLineArea});
    const long count = gis::RecordCount(lines_, EntityKind::kLine);
    for (long number = 1; number < count; ++number) {
      Record line;
      if (!gis::ReadRecord(lines_, EntityKind::kLine, number, line)) continue;
      const double area = line.Number(kWidth) * line.Number(length_field);
      if (rule_.write_line_area) {
        line.SetText(kLineArea, Fixed(area, 6));
        gis::WriteRecord(lines_, line);
      }
      if (Near(line.Number(kRatio), 0.5)) {
        SplitBeside(line, area);
      } else {
        AddTo(Linked(line.Text(kSeat1), line.Text(kLinkNumber1)), kLineArea, area);
      }
    }
  }

  // Half the area to each parcel beside the line; a link that names
  // neither of them is emptied with its side's fields.
  void SplitBeside(Record& line, double area) {
    const std::optional<gis::LineSides> sides =
        gis::RegionsBesideLine(parcels_, line.LineVertices());
    const long left = sides ? sides->left : 0, right = sides ? sides->right : 0;
    AddTo(left, kLineArea, rule_.split_on_grid ? xcDotOut(area, 0, 2) : area * 0.5);
    AddTo(right, kLineArea, rule_.split_on_grid ? xcDotOut(area, 1, 2) : area * 0.5);
    const std::string left_number = left > 0 ? gis::FieldText(parcels_, left, kParcelNumber) : "";
    const std::string right_number =
        right > 0 ? gis::FieldText(parcels_, right, kParcelNumber) : "";
    bool changed = false;
    for (const LineSide& side : kLineSides) {
      const std::string linked = line.Text(side.link);
      if (linked == left_number || linked == right_number) continue;
      for (const char* field : side.fields) {
        if (gis::HasField(lines_, field)) line.SetText(field, "");
      }
      changed = true;
    }
    if (changed) gis::WriteRecord(lines_, line);
  }

  void BookPoints() {
    RequireFields(points_, {kPointParcel, kSeatCode, kPointArea});
    const long count = gis::RecordCount(points_, EntityKind::kPoint);
    for (long number = 1; number < count; ++number) {
      Record point;
      if (!gis::ReadRecord(points_, EntityKind::kPoint, number, point)) continue;
      AddTo(Linked(point.Text(kSeatCode), point.Text(kPointParcel)), kPointArea,
            point.Number(kPointArea));
    }
  }

  // The parcel a link names by seat code and number: the first of several
  // or only a single one, by the rule; 0 for none.
  long Linked(const std::string& code, const std::string& number) const {
    auto found = by_link_.find({code, number});
    if (found == by_link_.end()) return 0;
    if (found->second.size() > 1 && !rule_.first_of_many) return 0;
    return found->second.front();
  }

  void AddTo(long parcel, const char* field, double amount) {
    if (parcel <= 0) return;
    Rewrite(parcels_, EntityKind::kRegion, parcel, [&](Record& record) {
      double sum = record.Number(field) + amount;
      xcKeepPoint(&sum, 2);
      record.SetText(field, Fixed(sum, 6));
    });
  }

  LayerHandle parcels_, lines_, points_;
  const AttributeRepair& rule_;
  // Parcel records by (座落单位代码, 图斑编号), in record order: the lists an
  // attribute query on the two fields gives, gathered in one walk.
  std::map<std::pair<std::string, std::string>, std::vector<long>> by_link_;
};

}  // namespace

short UpdateClipData(short parcels, short lines, short points) {
  if (parcels <= 0) return 0;
  gis::EditTransaction edits({parcels, lines, points});
  AttributeRun(parcels, lines, points, kClipRepair).Run();
  edits.Commit();
  return 1;
}

short UpdateClipJbntData(short parcels, short lines, short points) {
  if (parcels <= 0) return 0;
  gis::EditTransaction edits({parcels, lines, points});
  AttributeRun(parcels, lines, points, kJbntRepair).Run();
  edits.Commit();
  return 1;
}

}  // namespace landstat
