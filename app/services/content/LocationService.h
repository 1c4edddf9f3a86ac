#pragma once
// The current position: not offered on this desktop build, so there is never one.

#include "models/LocationData.h"

#include <QCoroTask>

#include <optional>

class LocationService {
public:
    static LocationService& instance();
    QCoro::Task<std::optional<LocationData>> getCurrentLocation();

private:
    LocationService() = default;
};
