// The status server alone, fed by lines on standard input, for the page's browser test:
// it prints "port N", then takes "unit pass|fail SERIAL", "model TEXT", "lamp grey|red|green"
// and "quit", publishing a snapshot after each.
#include <iostream>
#include <string>

#include "status/StatusModel.h"
#include "status/http/StatusServer.h"
#include "tests/status/UnitSamples.h"

int main() {
    using namespace tc;
    status::StatusBoard board;
    status::StatusModel model(1797150000);
    model.setController(true, true, true);
    model.setLamp(status::Lamp::Green);
    board.publish(model.snapshot());
    status::StatusServer server(board, *status::parseEndpoint("127.0.0.1:0"));
    std::cout << "port " << server.port() << std::endl;
    std::string modelName = "KV-15";
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "quit") break;
        if (word == "model") {
            modelName = rest;
        } else if (word == "lamp") {
            model.setLamp(rest == "red" ? status::Lamp::Red
                          : rest == "green" ? status::Lamp::Green
                                            : status::Lamp::Grey);
        } else if (word == "unit") {
            const bool pass = rest.rfind("pass ", 0) == 0;
            const std::string serial = rest.substr(rest.find(' ') + 1);
            auto u = pass ? testing::goodUnit(serial) : testing::failingUnit(serial);
            u.model = modelName;
            model.unitFinished(u);
            model.stationCommand("WriteBarCode", pass ? "BARCODE_OK" : "BARCODE_NG");
        }
        board.publish(model.snapshot());
        std::cout << "ok" << std::endl;
    }
    return 0;
}
