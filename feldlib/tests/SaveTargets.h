// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The places a save can be pointed at, with what every writer must do there: the library's
// writers and feldfile run this table in GoogleTest, the program's plot saves and Save Log in
// Qt Test. Plain C++ so that both can include it.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace FeldTest {

enum class SaveSetup {
    NewFile,
    Existing0600, // replaced, keeping its permission bits
    Symlink, // the link stays, the file it names is replaced
    HardLink, // split: the path names the new file, the other name keeps the old one
    Fifo,
    DeviceNode, // a private one made here with mknod, never a system node
    Socket,
    Folder,
    ReadOnlyFolder,
    FullFilesystem, // a small tmpfs mounted here, filled to the last byte
};

struct SaveCase {
    const char* name;
    SaveSetup setup;
};

inline const std::vector<SaveCase>& SaveCases()
{
    static const std::vector<SaveCase> cases {
        { "NewFile", SaveSetup::NewFile },
        { "Existing0600", SaveSetup::Existing0600 },
        { "Symlink", SaveSetup::Symlink },
        { "HardLinkIsSplit", SaveSetup::HardLink },
        { "Fifo", SaveSetup::Fifo },
        { "DeviceNode", SaveSetup::DeviceNode },
        { "Socket", SaveSetup::Socket },
        { "Folder", SaveSetup::Folder },
        { "ReadOnlyFolder", SaveSetup::ReadOnlyFolder },
        { "FullFilesystem", SaveSetup::FullFilesystem },
    };
    return cases;
}

/// Builds one case in a fresh folder `dir` (made here, removed with the scene) and checks what
/// the writer left there.
class SaveScene {
public:
    /// `name`: the target's file name, for a writer that wants its own ending.
    SaveScene(const std::filesystem::path& dir, SaveSetup setup, const std::string& name = "target")
        : _dir(dir)
        , _setup(setup)
    {
        namespace fs = std::filesystem;
        fs::remove_all(_dir);
        fs::create_directories(_dir);
        _target = (_dir / name).string();
        switch (setup) {
        case SaveSetup::NewFile:
            _entries = { name };
            break;
        case SaveSetup::Existing0600:
            _put(_target, 0600);
            _entries = { name };
            break;
        case SaveSetup::Symlink:
            _put((_dir / "real").string(), 0640);
            fs::create_symlink("real", _target);
            _entries = { name, "real" };
            break;
        case SaveSetup::HardLink:
            _put(_target, 0644);
            fs::create_hard_link(_target, _dir / "other");
            _entries = { name, "other" };
            break;
        case SaveSetup::Fifo:
            _made(::mkfifo(_target.c_str(), 0600), "mkfifo");
            _entries = { name };
            break;
        case SaveSetup::DeviceNode:
            // Made with the numbers of the "full" device: a write through it would fail loudly.
            if (::mknod(_target.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0)
                _skip = std::string("cannot make a device node here (") + std::strerror(errno) + ")";
            _entries = { name };
            break;
        case SaveSetup::Socket: {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            if (_target.size() >= sizeof addr.sun_path) {
                _skip = "the folder's path is too long for a socket";
            } else {
                std::memcpy(addr.sun_path, _target.c_str(), _target.size() + 1);
                _made(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), "bind");
            }
            ::close(fd);
            _entries = { name };
            break;
        }
        case SaveSetup::Folder:
            fs::create_directory(_target);
            _entries = { name };
            break;
        case SaveSetup::ReadOnlyFolder:
            // A privileged process writes into any folder whatever its bits: only a read-only
            // mount stops it.
            if (::geteuid() == 0) {
                if (!_mount())
                    break;
                _put(_target, 0644);
                if (::mount(nullptr, _dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    _skip = std::string("cannot make the small filesystem read-only (") + std::strerror(errno) + ")";
            } else {
                _put(_target, 0644);
                fs::permissions(_dir, fs::perms::owner_read | fs::perms::owner_exec);
            }
            _entries = { name };
            break;
        case SaveSetup::FullFilesystem:
            if (!_mount())
                break;
            _put(_target, 0644);
            _fill((_dir / "filler").string());
            _entries = { name, "filler" };
            break;
        }
        struct stat st { };
        if (::lstat(_target.c_str(), &st) == 0)
            _before = st;
    }

    ~SaveScene()
    {
        std::error_code ec;
        std::filesystem::permissions(_dir, std::filesystem::perms::owner_all, ec);
        if (_mounted)
            ::umount2(_dir.c_str(), MNT_DETACH);
        std::filesystem::remove_all(_dir, ec);
    }

    SaveScene(const SaveScene&) = delete;
    SaveScene& operator=(const SaveScene&) = delete;

    /// Why the case cannot be built on this machine, or empty.
    const std::string& skipped() const { return _skip; }
    /// The path the writer is given.
    const std::string& target() const { return _target; }

    /// What is wrong after the writer ran, one line each; empty when all is right. `error` is all
    /// the writer reported (message, box texts, status), empty when it reported success.
    std::vector<std::string> check(const std::string& error) const
    {
        std::vector<std::string> wrong;
        const auto expect = [&wrong](bool ok, const std::string& what) {
            if (!ok)
                wrong.push_back(what);
        };
        const bool refuses = _setup != SaveSetup::NewFile && _setup != SaveSetup::Existing0600
            && _setup != SaveSetup::Symlink && _setup != SaveSetup::HardLink;
        const bool special = refuses && _setup != SaveSetup::ReadOnlyFolder && _setup != SaveSetup::FullFilesystem;
        if (refuses) {
            expect(!error.empty(), "the writer reported success");
            expect(error.find(_target) != std::string::npos, "the error does not name the file: " + error);
            if (special)
                expect(error.find("is not a regular file") != std::string::npos,
                    "the error does not say 'is not a regular file': " + error);
        } else {
            expect(error.empty(), "the writer failed: " + error);
        }

        std::set<std::string> entries;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(_dir, ec))
            entries.insert(e.path().filename().string());
        if (entries != _entries) {
            std::string listed;
            for (const auto& e : entries)
                listed += " '" + e + "'";
            wrong.push_back("the folder holds" + listed);
        }

        struct stat st { };
        if (::lstat(_target.c_str(), &st) != 0) {
            wrong.push_back("the target is gone");
            return wrong;
        }
        const std::string old = kOld;
        switch (_setup) {
        case SaveSetup::NewFile:
            expect(S_ISREG(st.st_mode) && st.st_size > 0, "no file was written");
            expect((st.st_mode & 0777) == (0666 & ~_umask()), "a new file does not take 0666 less the umask");
            break;
        case SaveSetup::Existing0600:
            expect(_read(_target) != old && st.st_size > 0, "the file was not replaced");
            expect((st.st_mode & 07777) == 0600, "the permission bits were not kept");
            break;
        case SaveSetup::Symlink: {
            std::error_code lec;
            expect(S_ISLNK(st.st_mode) && std::filesystem::read_symlink(_target, lec) == "real",
                "the symbolic link was not kept");
            const std::string real = (_dir / "real").string();
            expect(_read(real) != old && !_read(real).empty(), "the file the link names was not replaced");
            struct stat rs { };
            expect(::stat(real.c_str(), &rs) == 0 && (rs.st_mode & 07777) == 0640,
                "the linked file's permission bits were not kept");
            break;
        }
        case SaveSetup::HardLink:
            expect(_read(_target) != old && st.st_size > 0, "the file was not replaced");
            expect(_read((_dir / "other").string()) == old, "the other name does not keep the old file");
            break;
        case SaveSetup::Fifo:
            expect(S_ISFIFO(st.st_mode), "the named pipe was replaced");
            break;
        case SaveSetup::DeviceNode:
            expect(S_ISCHR(st.st_mode) && st.st_rdev == _before.st_rdev, "the device node was replaced");
            break;
        case SaveSetup::Socket:
            expect(S_ISSOCK(st.st_mode), "the socket was replaced");
            break;
        case SaveSetup::Folder:
            expect(S_ISDIR(st.st_mode) && std::filesystem::is_empty(_target, ec), "the folder was changed");
            break;
        case SaveSetup::ReadOnlyFolder:
        case SaveSetup::FullFilesystem:
            expect(S_ISREG(st.st_mode) && _read(_target) == old && st.st_ino == _before.st_ino,
                "the old file was not left as it was");
            break;
        }
        return wrong;
    }

private:
    static constexpr const char* kOld = "the old file's contents\n";

    static std::string _read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static mode_t _umask()
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Umask:", 0) == 0)
                return mode_t(std::stoul(line.substr(6), nullptr, 8));
        return 022;
    }

    void _put(const std::string& path, mode_t mode)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << kOld;
        ::chmod(path.c_str(), mode);
    }

    void _made(int rc, const char* what)
    {
        if (rc != 0)
            _skip = std::string(what) + " failed (" + std::strerror(errno) + ")";
    }

    bool _mount()
    {
        if (::mount("tmpfs", _dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
            _skip = std::string("cannot mount a small tmpfs here (") + std::strerror(errno)
                + "); run as root to test a full or read-only filesystem";
            return false;
        }
        _mounted = true;
        return true;
    }

    static void _fill(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::vector<char> block(4096, 'x');
        for (std::size_t n = block.size(); fd >= 0 && n > 0; n /= 2)
            while (::write(fd, block.data(), n) == ssize_t(n)) { }
        if (fd >= 0)
            ::close(fd);
    }

    std::filesystem::path _dir;
    SaveSetup _setup;
    std::string _target;
    std::string _skip;
    std::set<std::string> _entries;
    struct stat _before { };
    bool _mounted = false;
};

} // namespace FeldTest
