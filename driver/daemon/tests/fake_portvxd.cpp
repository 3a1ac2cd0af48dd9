// portvxd over a bench: the cards of the bench named by --bench stand in for real ones.
#include "daemon.h"
#include "fake_layer.h"

namespace {

std::unique_ptr<portvx::daemon::DeviceLayer> makeFake(const portvx::detail::HardwareConfig& config,
                                                      const std::string&, const std::string&,
                                                      const std::string& bench) {
    return portvx::daemon::testing::makeBenchLayer(bench, config.vendorId);
}

}  // namespace

int main(int argc, char** argv) {
    return portvx::daemon::daemonMain(argc, argv, makeFake, "--bench",
                                      "bench whose cards stand in for real ones");
}
