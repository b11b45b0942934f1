# SPDX-License-Identifier: GPL-3.0-or-later
# The server with a real control-system database, as a lab runs it: a private MariaDB on its own
# socket only (no network), the schema from tango-db's SQL files, the database server on
# 127.0.0.1, the server and its device registered with tango_admin and started by instance name.
import os
import subprocess

import pytest
import tango

from conftest import SERVER, CLASS, Server, fast, free_port, wait_for

# Debian's install step for the database: it loads the tables and procedures of the SQL files
# tango-db ships, then the rows the database server needs to start (its own devices).
SCHEMA = ["/usr/share/dbconfig-common/data/tango-db/install/mysql"]
DATABASE_SERVER = "/usr/lib/tango/DataBaseds"


# What runs here besides the server (MariaDB, the database server, tango_admin) is not ours: a
# sanitizer build's runtime, preloaded for the test's own processes, stays out of theirs.
FOREIGN = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}


class Process:
    def __init__(self, args, env, log):
        self.log = log
        self.process = subprocess.Popen(args, env=env, stdout=open(log, "w"), stderr=subprocess.STDOUT)

    def output(self):
        return self.log.read_text() if self.log.exists() else ""

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@pytest.fixture
def lab(tmp_path):
    """MariaDB (socket only) with the control system's schema and its database server on 127.0.0.1."""
    processes = []
    data, socket = tmp_path / "db", tmp_path / "db.sock"
    # mariadbd runs as the user that starts it; as root it must be told so.
    user = ["--user=root"] if os.geteuid() == 0 else []
    subprocess.run(
        ["mariadb-install-db", "--no-defaults", f"--datadir={data}", "--auth-root-authentication-method=socket",
         "--skip-test-db", *user],
        check=True, capture_output=True, env=FOREIGN,
    )
    processes.append(Process(
        ["mariadbd", "--no-defaults", f"--datadir={data}", f"--socket={socket}", "--skip-networking",
         f"--pid-file={tmp_path / 'db.pid'}", *user],
        FOREIGN, tmp_path / "mariadb.log",
    ))
    client = ["mariadb", "--no-defaults", f"--socket={socket}", "-u", "root"]
    wait_for(lambda: socket.exists() or not processes[0].alive(), timeout=60, what="MariaDB to start")
    assert processes[0].alive(), processes[0].output()
    sql = "CREATE DATABASE tango; CREATE USER 'tango'@'localhost' IDENTIFIED BY 'tango-test';" \
          " GRANT ALL ON tango.* TO 'tango'@'localhost';"
    subprocess.run(client + ["-e", sql], check=True, env=FOREIGN)
    for path in SCHEMA:
        with open(path, "rb") as schema:
            subprocess.run(client + ["tango"], stdin=schema, check=True, env=FOREIGN)

    # The database server names no socket of its own; the client library finds this one in the
    # option file it reads from MARIADB_HOME.
    (tmp_path / "my.cnf").write_text(f"[client]\nsocket={socket}\n")
    port = free_port()
    env = dict(FOREIGN, TANGO_HOST=f"127.0.0.1:{port}", MYSQL_USER="tango", MYSQL_PASSWORD="tango-test",
               MYSQL_HOST="localhost", MYSQL_DATABASE="tango", MARIADB_HOME=str(tmp_path))
    database = Process([DATABASE_SERVER, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"], env,
                       tmp_path / "databaseds.log")
    processes.append(database)
    try:
        wait_for(lambda: "Ready to accept request" in database.output() or not database.alive(), timeout=30,
                 what="the database server")
        assert database.alive(), database.output()
        yield env
    finally:
        for process in reversed(processes):
            process.stop()


def test_a_registered_server_is_found_by_device_name(lab, tmp_path):
    files = tmp_path / "files"
    files.mkdir()
    (tmp_path / "sim.json").write_text(
        '{"systems": [%s], "journal_file": "%s"}' % (str(fast("SIM1")).replace("'", '"'), tmp_path / "journal.log")
    )

    def admin(*args):
        subprocess.run(["tango_admin", *args], env=lab, check=True)

    admin("--add-server", "ardley-tango-server/lab", CLASS, "lab/ardley/one")
    admin("--add-property", "lab/ardley/one", "Port", "SIM1")
    admin("--add-property", "lab/ardley/one", "FileFolder", str(files))

    port = free_port()
    env = dict(os.environ, **{k: v for k, v in lab.items() if k.startswith(("TANGO_", "MYSQL_", "MARIADB_"))},
               FELDLIB_SIM=str(tmp_path / "sim.json"))
    server = Process([SERVER, "lab", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"], env, tmp_path / "server.log")
    try:
        wait_for(lambda: "Ready to accept request" in server.output() or not server.alive(), timeout=30,
                 what="the server")
        assert server.alive(), server.output()
        device = tango.DeviceProxy(f"tango://{lab['TANGO_HOST']}/lab/ardley/one")
        wait_for(lambda: device.state() == tango.DevState.OFF, what="the device to connect")
        assert device.connectionPort == "SIM1"
        device.ddsPower = 12.5
        assert (tmp_path / "journal.log").read_text().splitlines()[-1] == "SIM1 UpdateDDSPowerLevel(12.5)"
        host, db_port = lab["TANGO_HOST"].split(":")
        assert tango.Database(host, int(db_port)).get_device_info("lab/ardley/one").exported
    finally:
        server.stop()
    assert server.process.returncode == 0, server.output()
