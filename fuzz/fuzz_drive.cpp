// What Drive sends back: file metadata (one file, or a page of the file list) and the deletion file
// that other installations write. The deletion file's reader may refuse an entry by throwing, as
// the sync expects; anything else an answer can do to these readers is a fault.

#include "FuzzSupport.h"

#include "services/sync/DriveFile.h"
#include "services/sync/DriveSyncService.h"

#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* begin = reinterpret_cast<const char*>(data);
    const auto answer = nlohmann::json::parse(begin, begin + size, nullptr, false);
    if (!answer.is_discarded()) {
        (void)DriveFile::fromJson(answer);
        if (answer.is_object() && answer.contains("files") && answer["files"].is_array())
            for (const auto& file : answer["files"])
                (void)DriveFile::fromJson(file);
    }
    try {
        (void)DriveSyncService::_readDeletionLog(
            QString::fromUtf8(QByteArray::fromRawData(begin, qsizetype(size))));
    } catch (const std::runtime_error&) {
    }
    return 0;
}
