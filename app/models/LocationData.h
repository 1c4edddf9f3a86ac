#pragma once

#include <QString>

#include <optional>

// One position in degrees, with the place's name when known.
struct LocationData {
    double latitude = 0;
    double longitude = 0;
    std::optional<QString> placeName;

    bool operator==(const LocationData&) const = default;
};
