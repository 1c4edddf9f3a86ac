// Bytes as a client may send them on one connection to the assistant server: request heads read one
// after another, as pipelined, and the body of each POST parsed and dispatched as JSON-RPC over a
// real, empty note store in a throw-away home.
//
// The two tools that write notes are not dispatched: a file and an index row per input would slow
// the run to a crawl and fill the disk. Their arguments are read by the same readers as the other
// tools' are.

#include "FuzzSupport.h"

#include "platform/HttpRequestReader.h"
#include "services/mcp/McpServerService.h"

#include <QCoroTask>

namespace {
McpServerService* server = nullptr;

bool writesNotes(const JsonRpcMessage& message) {
    if (message.method != "tools/call") return false;
    const auto name = message.params.find("name");
    return name != message.params.end() && name->is_string() &&
           (*name == "create_note" || *name == "update_note");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initialize();
    server = new McpServerService(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray buffer(reinterpret_cast<const char*>(data), qsizetype(size));
    for (int requests = 0; requests < 8 && !buffer.isEmpty(); ++requests) {
        auto read = HttpRequestReader::readHead(buffer, McpServerService::kMaxBodyBytes);
        auto* head = std::get_if<HttpRequestReader::Head>(&read);
        if (!head || buffer.size() - head->headBytes < head->bodyLength) break;
        const QByteArray body = buffer.mid(head->headBytes, qsizetype(head->bodyLength));
        buffer.remove(0, head->headBytes + qsizetype(head->bodyLength));
        if (head->request.method != "POST") continue;
        try {
            JsonRpcMessage message = JsonRpcMessage::parse(body);
            if (writesNotes(message)) continue;
            (void)QCoro::waitFor(server->dispatch(std::move(message)));
        } catch (const JsonRpcParseError&) {
        }
    }
    return 0;
}
