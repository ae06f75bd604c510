// touchcal-status.so: the status server, loaded by a run that asks for the page.
#include "platform/Module.h"
#include "status/StatusModule.h"
#include "status/http/StatusServer.h"

namespace {

tc::status::PageServer* start(tc::status::StatusBoard& board, const tc::status::Endpoint& where,
                              std::string& error) {
    try {
        return new tc::status::StatusServer(board, where);
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

const tc::status::StatusModule kModule{&start};

}  // namespace

TOUCHCAL_MODULE(kModule)
