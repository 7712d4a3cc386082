# SPDX-License-Identifier: ISC
"""What fwupdate-publish refuses: status 2, the reason, the remedy, nothing changed."""
import pytest


def assert_refused(publisher, result, *texts):
    assert result.returncode == 2, result.text
    assert result.stdout == b""
    for text in texts:
        assert text in result.text, result.text
    assert not publisher.out.exists()


@pytest.mark.parametrize("build, reason", [
    ("1741176000", "has 10 digits"),
    ("1741176000", "'174117600'"),
    ("", "not a decimal number"),
    ("0", "begins with 1 to 9"),
    ("012", "begins with 1 to 9"),
    ("-5", "not a decimal number"),
    ("+5", "not a decimal number"),
    (" 5", "not a decimal number"),
    ("5x", "not a decimal number"),
    ("0x10", "not a decimal number"),
    ("\u0661\u0662", "not a decimal number"),
    ("../..", "not a decimal number"),
])
def test_build_number(publisher, build, reason):
    result = publisher.run(*publisher.words(build=None), f"--build={build}")
    assert_refused(publisher, result, f"build number '{build}'", reason, "Give ")


@pytest.mark.parametrize("version, reason", [
    ("2" * 20, "has 20 bytes; a router keeps 19"),
    ("\u00fc" * 10, "has 20 bytes"),
    ("", "is empty"),
    (" ", "is empty"),
    (" 2.0", "begins or ends with a blank"),
    ("2.0\n", "U+000A"),
    ("2\t0", "U+0009"),
    ("2\x010", "U+0001"),
    ("2\u009b0", "U+009B"),
    ("2\ufeff0", "U+FEFF"),
    ("\u200b\u200b", "U+200B"),
    ("\u3164\u2800", "is empty"),
    ("\u180e\u00a0", "is empty"),
    ("2\u202e0", "U+202E"),
    (b"2\xff", "U+DCFF"),
])
def test_version(publisher, version, reason):
    words = publisher.words(version=None)
    if isinstance(version, bytes):
        result = publisher.run(*words, b"--version=" + version)
    else:
        result = publisher.run(*words, f"--version={version}")
    assert_refused(publisher, result, "version '", reason)


@pytest.mark.parametrize("notes, reason", [
    ("n" * 512, "has 512 bytes; a router keeps 511"),
    ("\u00fc" * 256, "has 512 bytes"),
    ("", "is empty"),
    ("\n\n", "is empty"),
    ("a\rb", "U+000D"),
    ("a\x00b", "U+0000"),
    (b"a\xffb", "byte 1 is no UTF-8"),
])
def test_notes(publisher, notes, reason):
    result = publisher.publish(notes=publisher.notes(notes))
    assert_refused(publisher, result, "notes", reason)


def test_notes_that_are_not_there(publisher):
    assert_refused(publisher, publisher.publish(notes="gone.txt"), "'gone.txt'", "no such file")


@pytest.mark.parametrize("url, reason", [
    ("http://192.0.2.1/a b", "' ' needs escaping"),
    ("http://192.0.2.1/\u00fc", "needs escaping"),
    ('http://192.0.2.1/"', "needs escaping"),
    ("http://192.0.2.1/<x>", "'<' needs escaping"),
    ("http://192.0.2.1/100%", "'%' needs escaping"),
    ("http://192.0.2.1/?x=1", "'?' or '#'"),
    ("http://192.0.2.1/#x", "'?' or '#'"),
    ("ftp://192.0.2.1", "does not begin with http://"),
    ("192.0.2.1/x", "does not begin with http://"),
    ("HTTP://192.0.2.1", "does not begin with http://"),
    ("http://", "does not begin with http://"),
    ("http://user:word@192.0.2.1", "no host name"),
    ("http://192.0.2.1:99999", "'99999' is no port"),
    ("http://192.0.2.1:x", "'x' is no port"),
    ("http://192.0.2.1//x", "'//'"),
    ("http://192.0.2.1/../x", "'/../'"),
    ("http://192.0.2.1/" + "x" * 230, "a router keeps 255"),
    ("", "does not begin with http://"),
    ("http://user:word@[2001:db8::1]/x", "no host name"),
    ("http://[2001:db8::1::]/x", "no IPv6 address"),
    ("http://[::1%25lo]/x", "no host name"),
    ("http://192.0.2.256", "no IPv4 address"),
    ("http://192.0.2", "no IPv4 address"),
    ("http://192.0.2.01", "no IPv4 address"),
    ("http://3221225985/x", "no IPv4 address"),
    ("http://0xc0000201/x", "no IPv4 address"),
    ("http://192.0.2.1:0", "'0' is no port"),
    ("http://192.0.2.1:", "'' is no port"),
    ("http://a..b", "is no host name"),
    ("http://.a", "is no host name"),
    ("http://" + "a" * 64 + ".b", "is no host name"),
    ("http://" + "a.b" * 63 + ".c" * 33, "is no host name"),
    ("http://-a.b", "is no host name"),
    ("http://192.0.2.1/%00", "stands for a control character"),
    ("http://192.0.2.1/%0d%0ax", "stands for a control character"),
    ("http://192.0.2.1/%2e%2e/x", "'/../'"),
    ("http://192.0.2.1/model-x/update.xml", "the address of a manifest"),
])
def test_url(publisher, url, reason):
    result = publisher.run(*publisher.words(url=None), f"--url={url}")
    assert_refused(publisher, result, "URL '", reason)


@pytest.mark.parametrize("name", ["firm ware.bin", "f\u00fcr.bin", "a&b.bin", "a%20b", ".hidden", "update.xml"])
def test_image_name(publisher, name):
    image = publisher.folder / name
    image.write_bytes(publisher.image.read_bytes())
    assert_refused(publisher, publisher.publish(image=image), f"image name '", "Rename the file")


def test_answer_over_1024_bytes(publisher):
    # 200 ampersands are 200 bytes of notes, but 1000 bytes of XML.
    result = publisher.publish(notes=publisher.notes("&" * 200))
    assert_refused(publisher, result, "a router refuses an answer of more than 1024", "Shorten")


def test_answer_of_exactly_1024_bytes_is_published(publisher):
    def publish(notes, **options):
        return publisher.publish(notes=publisher.notes(notes), **options)

    manifest = publish("&" * 100, dry_run=True).stdout.split(b":\n", 1)[1]
    room = 1024 - len(manifest)
    notes = "&" * 100 + "&" * (room // 5) + "x" * (room % 5)
    assert publish(notes + "x").returncode == 2
    assert publish(notes).returncode == 0
    assert (publisher.out / "update.xml").stat().st_size == 1024


@pytest.mark.parametrize("values", [
    {"version": "v" * 19},
    {"version": "\u00fc" * 9},
    {"build": "999999999"},
    {"build": "1"},
    {"url": "http://192.0.2.1/" + "x" * (255 - len("http://192.0.2.1/" + "/releases/174200000/firmware.bin"))},
    {"url": "https://[2001:db8::1]:8443/a%20b/"},
    {"url": "http://" + "a" * 63 + ".b-c_d.e1:65535"},
    {"url": "http://[::ffff:192.0.2.1]"},
    {"partition_size": "00001000"},
    {"partition_size": "000c0000"},
])
def test_values_at_their_limit_are_published(publisher, values):
    assert publisher.publish(**values).returncode == 0


def test_notes_of_511_bytes_are_published(publisher):
    assert publisher.publish(notes=publisher.notes("n" * 511 + "\n")).returncode == 0


@pytest.mark.parametrize("size", ["0", "24X", "-1", "0x", "", "1.5M"])
def test_partition_size(publisher, size):
    result = publisher.run(*publisher.words(), f"--partition-size={size}")
    assert_refused(publisher, result, f"'{size}' is no size", "such as 25165824, 0x1800000 or 24M")


def test_partition_size_as_proc_mtd_has_it(publisher):
    """664 bytes are more than 0x200, and less than 200 in decimal digits would allow."""
    assert_refused(publisher, publisher.publish(partition_size="00000200"), "the flash partition 512", "hexadecimal")


@pytest.mark.parametrize("missing", ["version", "build", "url", "out"])
def test_option_that_is_missing(publisher, missing):
    assert_refused(publisher, publisher.publish(**{missing: None}), f"--{missing}", "publishing needs it")


@pytest.mark.parametrize("words, reason", [
    ([], "COMMAND --help"),
    (["publish"], "0 images were named"),
    (["publish", "a", "b"], "2 images were named"),
    (["prune", "--keep", "0"], "at least 1"),
    (["prune", "--out", "served"], "prune needs it"),
    (["promote", "--from", "a"], "--to: promote needs it"),
    (["verify", "--out", "served"], "0 addresses were named"),
    (["keys", "lose", "x"], "'make NAME'"),
    (["--unknown"], "unrecognized arguments: --unknown"),
    (["--ver", "2"], "--ver"),
    (["rollback"], "rollback needs it"),
    (["rollback", "1", "2"], "takes one build number"),
    (["rollback", "--out", "served", "--version", "2"], "unrecognized arguments: --version"),
    (["rollback", "--out", "served", "--force"], "unrecognized arguments: --force"),
    (["--verify", "http://192.0.2.1/update.xml"], "--verify needs it"),
])
def test_command_line(publisher, words, reason):
    assert_refused(publisher, publisher.run(*words), reason)


def test_everything_that_is_wrong_is_said_at_once(publisher):
    result = publisher.publish(build="1741176000", version="v" * 20, url="ftp://x", image="gone.bin")
    assert_refused(publisher, result, "10 digits", "20 bytes", "http://HOST", "'gone.bin': there is no such file")


def test_dry_run_shows_the_manifest_and_writes_nothing(publisher):
    before = publisher.files()
    result = publisher.publish(dry_run=True, notes=None)
    assert result.returncode == 0
    assert "<buildtime>174200000</buildtime>" in result.text
    assert publisher.files() == before


@pytest.mark.parametrize("words", [["--help"], ["help"]])
def test_help_ends_with_0(publisher, words):
    result = publisher.run(*words)
    assert result.returncode == 0 and "rollback [BUILD]" in result.text


@pytest.mark.parametrize("command", ["publish", "rollback", "promote", "list", "status", "prune", "verify", "sign", "keys"])
def test_every_command_has_help(publisher, command):
    result = publisher.run(command, "--help")
    assert result.returncode == 0 and f"fwupdate-publish {command}" in result.text


def test_calls_without_a_subcommand_go_on_working(publisher):
    words = publisher.words()
    assert words[0] == "publish"
    assert publisher.run(*words[1:]).returncode == 0
    result = publisher.run("--verify", "http://127.0.0.1:1/update.xml", "--out", publisher.out)
    assert result.returncode == 1 and "could not be asked" in result.text
    assert publisher.run("--verify", "http://127.0.0.1:1/", "--out", publisher.out, "--force").returncode == 2


def out_is_wrong(publisher, kind):
    """The --out value of a kind that cannot be published into."""
    if kind in ("a file", "below a file"):
        publisher.out.write_text("a file where the folder should be")
        return publisher.out if kind == "a file" else publisher.out / "below"
    if kind == "a link to nowhere":
        publisher.out.symlink_to("gone")
        return publisher.out
    return ""


@pytest.mark.parametrize("form", ["publish", "publish --dry-run", "rollback", "alone"])
@pytest.mark.parametrize("kind, reason", [
    ("", "names no folder"), ("a file", "is no folder"), ("below a file", "is no folder"),
    ("a link to nowhere", "is no folder")])
def test_out_that_is_no_folder(publisher, form, kind, reason):
    out = out_is_wrong(publisher, kind)
    before = publisher.files()
    words = {"publish": publisher.words(out=None), "rollback": ["rollback"],
             "alone": ["--verify", "http://127.0.0.1:1/update.xml"]}[form.split()[0]]
    result = publisher.run(*words, *form.split()[1:], f"--out={out}")
    assert result.returncode == 2, result.text
    assert f"--out '{out}': " in result.text and reason in result.text
    assert "Give the folder that the server serves" in result.text
    assert publisher.files() == before
