#include "executor/mkt_stream_manager/core.hpp"

#include <algorithm>

namespace corvanite::mkt_stream_manager {

namespace {
bool none_finished(const std::vector<runtime::TaskHandle>& tasks) {
    return std::none_of(tasks.begin(), tasks.end(), [](const runtime::TaskHandle& t) { return t.is_finished(); });
}

void abort_list(std::vector<runtime::TaskHandle>& tasks) {
    std::vector<runtime::TaskHandle> taken = std::move(tasks);
    tasks.clear();
    for (const runtime::TaskHandle& t : taken) t.abort();
}
}  // namespace

std::vector<std::vector<Instrument>> chunks(const std::vector<Instrument>& list, std::size_t batch_size) {
    const std::size_t n = std::max<std::size_t>(batch_size, 1);
    std::vector<std::vector<Instrument>> out;
    out.reserve((list.size() + n - 1) / n);
    for (std::size_t i = 0; i < list.size(); i += n) {
        const std::size_t end = std::min(list.size(), i + n);
        out.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(i), list.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

Core::Core(Executor runtime_, events::EventSender event_tx_, std::size_t batch_size_, bool vip_,
           std::vector<Instrument> full_instruments_)
    : runtime(std::move(runtime_)),
      full_instruments(std::move(full_instruments_)),
      batch_size(batch_size_),
      vip(vip_),
      event_tx(std::move(event_tx_)) {}

Core::Core(Core&& other) noexcept
    : runtime(std::move(other.runtime)),
      lite_instruments(std::move(other.lite_instruments)),
      full_instruments(std::move(other.full_instruments)),
      lite_tasks(std::move(other.lite_tasks)),
      full_tasks(std::move(other.full_tasks)),
      batch_size(other.batch_size),
      vip(other.vip),
      event_tx(std::move(other.event_tx)) {
    // The moved-from record must not abort the tasks it handed over.
    other.lite_tasks.clear();
    other.full_tasks.clear();
}

Core& Core::operator=(Core&& other) noexcept {
    if (this != &other) {
        abort_all_tasks();
        runtime = std::move(other.runtime);
        lite_instruments = std::move(other.lite_instruments);
        full_instruments = std::move(other.full_instruments);
        lite_tasks = std::move(other.lite_tasks);
        full_tasks = std::move(other.full_tasks);
        batch_size = other.batch_size;
        vip = other.vip;
        event_tx = std::move(other.event_tx);
        other.lite_tasks.clear();
        other.full_tasks.clear();
    }
    return *this;
}

Core::~Core() { abort_all_tasks(); }

bool Core::all_tasks_running() const { return none_finished(lite_tasks) && none_finished(full_tasks); }

void Core::abort_all_tasks() {
    abort_list(lite_tasks);
    abort_list(full_tasks);
}

}  // namespace corvanite::mkt_stream_manager
