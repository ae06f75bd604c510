// touchcal-central.so: the central store, loaded by a run that names one.
#include "platform/Module.h"
#include "records/pg/CentralModule.h"
#include "records/pg/CentralStore.h"

namespace {

tc::records::Destination* store(const std::string& uri) {
    return new tc::records::pg::CentralStore(uri);
}

const tc::records::pg::CentralModule kModule{&tc::records::pg::uriProblem,
                                             &tc::records::pg::uriForLog, &store};

}  // namespace

TOUCHCAL_MODULE(kModule)
