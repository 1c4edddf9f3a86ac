#include "LocationService.h"

#include "platform/Console.h"

LocationService& LocationService::instance() {
    static LocationService service;
    return service;
}

QCoro::Task<std::optional<LocationData>> LocationService::getCurrentLocation() {
    Console::print(QStringLiteral("LocationService: Not supported on this platform"));
    co_return std::nullopt;
}
