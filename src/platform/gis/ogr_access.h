#pragma once

// The OGR objects behind the GIS layer's handles, for the files of the GIS
// layer that work on OGR directly (the cut of a project by a polygon). The
// engine reaches layers through layers.h only.

#include <ogr_feature.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gis/layers.h"

class GDALDataset;
class OGRLayer;

namespace landstat::gis {

// What a KeptFeatures holds: the features of one layer of the range, as
// its cut wrote them.
struct KeptFeatures::Held {
  std::string layer;  // the layer's name in the range
  // Keeps the data source the features were read from open while any of
  // them lives (OGR's features must go before their source); before the
  // features, so that it goes after them.
  std::shared_ptr<void> source;
  std::vector<std::unique_ptr<OGRFeature>> features;
  bool complete = true;  // every record written to the layer is among them
};

}  // namespace landstat::gis

namespace landstat::gis::detail {

// Registers GDAL's drivers once, with its errors kept off the terminal:
// they reach callers as GisError.
void RegisterGdal();
// GDAL's text for its last error, or "no further detail".
std::string GdalMessage();
// The OGR layer of an open handle, with any walk through the handle ended;
// raises GisError for a handle that names no open layer. Whoever sets a
// filter on it clears it again.
OGRLayer& OgrLayerOf(LayerHandle layer);
// The data source of an open handle's layer.
GDALDataset& OgrDatasetOf(LayerHandle layer);
// The record number of each OGR feature id of the layer, as its walks by
// number see it (0 for an id that has none), taken when it is called: call
// it before setting a filter on the layer.
std::function<long(long long)> RecordNumbers(LayerHandle layer);
// Whether records of one structure hold their fields as records of the
// other do: the same fields, of the same names, types and widths, in the
// same places, and geometry columns of the same names (GDAL names the
// columns of a record it writes as the record's own structure does).
bool SameFieldLayout(const OGRFeatureDefn& one, const OGRFeatureDefn& other);

}  // namespace landstat::gis::detail
