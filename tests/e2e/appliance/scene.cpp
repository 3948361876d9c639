// The scene builder: every setter records one fact of the appliance to build.
#include "scene_layout.h"

namespace appliance {

namespace {

void Set(KeyValues *pairs, const std::string &key, const std::string &value) {
    for (auto &[existing, old] : *pairs) {
        if (existing == key) {
            old = value;
            return;
        }
    }
    pairs->emplace_back(key, value);
}

FlashSpec &FlashAt(Scene::Layout &layout, int partition) {
    return layout.flash[partition == 1 ? 0 : 1];
}

}  // namespace

Scene::Scene() : layout_(std::make_shared<Layout>()) {
    layout_->volumes.push_back({"/volume1", 64, false, std::nullopt});
    layout_->tools["/usr/bin/cksum"] = {ToolSpec::Builtin, "", {}};
    layout_->tools["/sbin/sfdisk"] = {ToolSpec::Builtin, "", {}};
}

Scene::Scene(const Scene &other) : layout_(std::make_shared<Layout>(*other.layout_)) {}

Scene &Scene::operator=(const Scene &other) {
    if (this != &other) {
        layout_ = std::make_shared<Layout>(*other.layout_);
    }
    return *this;
}

Scene &Scene::defaultsConf(const std::string &key, const std::string &value) {
    Set(&layout_->defaultsConf, key, value);
    return *this;
}

Scene &Scene::currentConf(const std::string &key, const std::string &value) {
    Set(&layout_->currentConf, key, value);
    return *this;
}

Scene &Scene::systemVersion(const std::string &key, const std::string &value) {
    Set(&layout_->systemVersion, key, value);
    return *this;
}

Scene &Scene::liveSystem(bool live) {
    layout_->live = live;
    return *this;
}

Scene &Scene::hwVersion(const std::string &text) {
    layout_->hwVersion = text;
    return *this;
}

Scene &Scene::installFlag(const std::string &text) {
    layout_->installFlag = text;
    return *this;
}

Scene &Scene::updateDir(const std::string &dir) {
    layout_->updateDir = dir;
    return *this;
}

Scene &Scene::updateFile(const std::string &name, const std::string &content, mode_t mode) {
    // Kept relative: the update directory may still be chosen after its files.
    layout_->files.push_back({FileEntry::UpdateFile, name, content, mode});
    return *this;
}

Scene &Scene::updateVersion(const std::string &key, const std::string &value) {
    Set(&layout_->updateVersion, key, value);
    return *this;
}

Scene &Scene::updateChecksums(std::vector<std::string> except) {
    layout_->updateChecksums = true;
    layout_->uncheckedFiles = std::move(except);
    return *this;
}

Scene &Scene::programIn(const std::string &dir) {
    layout_->programDir = dir;
    return *this;
}

Scene &Scene::args(std::vector<std::string> args) {
    layout_->args = std::move(args);
    return *this;
}

Scene &Scene::argv0(const std::string &text) {
    layout_->argv0 = text;
    return *this;
}

Scene &Scene::workDir(const std::string &dir) {
    layout_->workDir = dir;
    return *this;
}

Scene &Scene::env(const std::string &name, const std::string &value) {
    Set(&layout_->env, name, value);
    return *this;
}

Scene &Scene::command(std::vector<std::string> argv) {
    layout_->command = std::move(argv);
    return *this;
}

Scene &Scene::file(const std::string &path, const std::string &content, mode_t mode) {
    layout_->files.push_back({FileEntry::File, path, content, mode});
    return *this;
}

Scene &Scene::dir(const std::string &path) {
    layout_->files.push_back({FileEntry::Dir, path, "", 0755});
    return *this;
}

Scene &Scene::symlink(const std::string &path, const std::string &target) {
    layout_->files.push_back({FileEntry::Symlink, path, target, 0777});
    return *this;
}

Scene &Scene::fifo(const std::string &path) {
    layout_->files.push_back({FileEntry::Fifo, path, "", 0600});
    return *this;
}

Scene &Scene::removed(const std::string &path) {
    layout_->files.push_back({FileEntry::Removed, path, "", 0});
    return *this;
}

Scene &Scene::flash(int partition, Fs fs, unsigned sizeKiB) {
    FlashSpec &flash = FlashAt(*layout_, partition);
    flash.present = true;
    flash.fs = fs;
    flash.sizeKiB = sizeKiB;
    return *this;
}

Scene &Scene::flashImage(int partition, const std::string &hostImage, Fs fs) {
    FlashSpec &flash = FlashAt(*layout_, partition);
    flash.present = true;
    flash.fs = fs;
    flash.hostImage = hostImage;
    return *this;
}

Scene &Scene::readOnlyFlash(int partition) {
    FlashAt(*layout_, partition).readOnly = true;
    return *this;
}

Scene &Scene::disksOf(const Result &previous) {
    const Result::Data &left = *previous.data_;
    for (int partition = 1; partition <= 2; ++partition) {
        if (left.flashPresent[partition - 1]) {
            flashImage(partition, left.flashImage[partition - 1], left.flashFs[partition - 1]);
        }
    }
    for (VolumeSpec &volume : layout_->volumes) {
        for (const auto &[path, image] : left.volumes) {
            if (path == volume.path) {
                volume.hostImage = image;
            }
        }
    }
    if (layout_->system == Layout::Md0) {
        layout_->md0HostImage = left.systemImage;
    }
    return *this;
}

Scene &Scene::flashFaults(int partition) {
    FlashAt(*layout_, partition).faults = true;
    return *this;
}

Scene &Scene::failFlashReadsOf(int partition, const std::string &data, int bursts) {
    FlashSpec &flash = FlashAt(*layout_, partition);
    flash.faults = true;
    flash.unreadable.emplace_back(data, bursts);
    return *this;
}

Scene &Scene::failFlashWrites(int partition, int error, int fromWrite) {
    FlashSpec &flash = FlashAt(*layout_, partition);
    flash.faults = true;
    flash.faultArgs.push_back("--fail-writes");
    flash.faultArgs.push_back(std::to_string(error) + ":" + std::to_string(fromWrite));
    return *this;
}

Scene &Scene::cutFlashWrites(int partition, int fromWrite) {
    FlashSpec &flash = FlashAt(*layout_, partition);
    flash.faults = true;
    flash.faultArgs.push_back("--cut-writes");
    flash.faultArgs.push_back(std::to_string(fromWrite));
    return *this;
}

Scene &Scene::flashFile(int partition, const std::string &path, const std::string &content) {
    Set(&FlashAt(*layout_, partition).files, path, content);
    return *this;
}

Scene &Scene::noFlash(int partition) {
    FlashAt(*layout_, partition).present = false;
    return *this;
}

Scene &Scene::systemOnMd0(unsigned long long sizeKiB) {
    layout_->system = Layout::Md0;
    layout_->md0KiB = sizeKiB;
    return *this;
}

Scene &Scene::disk(unsigned long long sectors, std::vector<DiskPartition> partitions,
                   int systemPartition) {
    layout_->system = Layout::Disk;
    layout_->diskSectors = sectors;
    layout_->partitions = std::move(partitions);
    layout_->systemPartition = systemPartition;
    return *this;
}

Scene &Scene::systemFile(const std::string &path, const std::string &content) {
    Set(&layout_->systemFiles, path, content);
    return *this;
}

Scene &Scene::volume(const std::string &path, unsigned sizeMiB, bool readOnly,
                     std::optional<unsigned long long> freeKiB) {
    noVolume(path);
    layout_->volumes.push_back({path, sizeMiB, readOnly, freeKiB});
    return *this;
}

Scene &Scene::noVolume(const std::string &path) {
    std::erase_if(layout_->volumes, [&](const VolumeSpec &volume) { return volume.path == path; });
    return *this;
}

Scene &Scene::standin(const std::string &path, Reply reply) {
    layout_->tools[path] = {ToolSpec::Reply, "", {{0, std::move(reply)}}};
    return *this;
}

Scene &Scene::standinScript(const std::string &path, const std::string &python) {
    layout_->tools[path] = {ToolSpec::Script, python, {}};
    return *this;
}

Scene &Scene::wrapTool(const std::string &path) {
    if (layout_->tools.find(path) == layout_->tools.end()) {
        layout_->tools[path] = {ToolSpec::Wrap, "", {}};
    }
    return *this;
}

Scene &Scene::reply(const std::string &path, Reply reply, int call) {
    wrapTool(path);
    layout_->tools[path].replies[call] = std::move(reply);
    return *this;
}

Scene &Scene::failTool(const std::string &path, int exitCode, int call) {
    return reply(path, Reply{.exitCode = exitCode, .err = path + ": failed on purpose\n"}, call);
}

Scene &Scene::damageFlashAfterInstall(const std::string &name, std::vector<int> syncCalls) {
    for (const int call : syncCalls) {
        reply("/bin/sync", Reply{.thenDefault = true, .corrupt = "/tmp/bootmnt/" + name}, call);
    }
    return *this;
}

Scene &Scene::holdLock(const std::string &path) {
    layout_->lockedFiles.push_back(path);
    return *this;
}

Scene &Scene::processLimit(int processes) {
    layout_->processLimit = processes;
    return *this;
}

Scene &Scene::rsyncPeer(const std::string &module, const std::string &password, int port) {
    layout_->peer = PeerDaemon{module, password, port};
    return *this;
}

Scene &Scene::killAfterRecord(int record) {
    layout_->killAfterRecord = record;
    layout_->trace = true;
    return *this;
}

Scene &Scene::traceProgress(std::function<void(const std::string &)> onRecord) {
    layout_->trace = true;
    layout_->onRecord = std::move(onRecord);
    return *this;
}

Scene &Scene::timeout(std::chrono::seconds limit) {
    layout_->timeout = limit;
    return *this;
}

}  // namespace appliance
