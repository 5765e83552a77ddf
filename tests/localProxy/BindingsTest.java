import static java.nio.charset.StandardCharsets.UTF_8;

import com.sun.net.httpserver.HttpServer;
import com.velmora.dravomix.DownloadFacade;
import java.io.IOException;
import java.io.InputStream;
import java.lang.ref.WeakReference;
import java.lang.reflect.Array;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.HttpURLConnection;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.URI;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;
import java.util.Objects;
import java.util.Queue;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.Callable;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.FutureTask;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Consumer;
import java.util.stream.IntStream;

/** The bindings in a real VM. Each run is one case: BindingsTest CASE DIRECTORY. */
public final class BindingsTest {
    private static final int PATIENCE_SECONDS = 30;
    private static final String SEGMENT = "segment ".repeat(1000);

    private record Line(String place, int line, int level, String tag, String message) {}

    private static final Queue<Line> log = new ConcurrentLinkedQueue<>();
    private static final BlockingQueue<String> messages = new LinkedBlockingQueue<>();
    private static volatile Consumer<Line> onLine = log::add;
    private static String directory;
    private static String cdn;

    private static final DownloadFacade engine = new DownloadFacade() {
        @Override
        public void printTag(String fileAndLine, int line, int level, String tag, String message) {
            onLine.accept(new Line(fileAndLine, line, level, tag, message));
        }
    };

    public static void main(String[] args) throws Exception {
        directory = args[1];
        DownloadFacade.setListener((code, first, second) -> {
            messages.add(code + " " + first + " " + (second instanceof byte[] bytes ? text(bytes) : second));
        });
        HttpServer server = startCdn();
        try {
            BindingsTest.class.getDeclaredMethod(args[0]).invoke(null);
        } finally {
            server.stop(0);
        }
        // Most cases leave the engine running: the VM has to end all the same.
    }

    // ---- The cases ----

    /** On a thread that ends, to show that the library does not detach what it did not attach. */
    static void nativesAreSafeBeforeInit() throws Exception {
        FutureTask<Path> calls = new FutureTask<>(() -> {
            callEveryNative();
            return Path.of("/proc/thread-self").toRealPath();
        });
        new Thread(calls).start();
        Path thread = calls.get();
        await(() -> !Files.exists(thread));
        expect(List.of(), List.copyOf(log));
        expect(0, engine.buildPlayURLHLS(1).length);
        expect(false, text(engine.getVersion()).isEmpty());
    }

    static void nativesAreSafeFromManyThreadsAcrossRestarts() throws Exception {
        onLine = line -> {};
        IntStream.range(0, 4).parallel().forEach(thread -> {
            for (int round = 0; round < 3; round++) {
                expect(0, engine.initNative(thread == 0 ? null : directory, null, null));
                callEveryNative();
                engine.deinit();
                callEveryNative();
            }
        });
    }

    static void playsAgainAfterDeinitAndLeavesNoThread() throws Exception {
        for (int round = 0; round < 2; round++) {
            init();
            expect(SEGMENT, fetchAdvert());
            expectMessage("204 1000 " + cdn + "/a.m3u8");
            expectMessage("600 1000 clip");
            expect(true, hasEngineThread());
            engine.deinit();
            await(() -> !hasEngineThread());
        }
    }

    /** Most arguments are numbers, so nothing but this would notice two that have changed places. */
    static void argumentsArriveInTheirPlaces() throws Exception {
        init();
        engine.startPlayTV(1, "v", "hd", true, "not XML", 2, 3, 4, 5);
        findLine("dmStartPlayByVinfo, download type:1, VID:v, format:hd, isCharge:1, startTime:3, endTime:4, playId:2, "
            + "taskType:5");
        engine.startLivePlay("program", "play", cdn + "/a.m3u8", 6, "{}");
        findLine("dmStartLivePlay programId: program, szPlayId: play, type:6, url: " + cdn + "/a.m3u8, vinfoJson: {}");
        engine.setRemainTime(7, 8);
        findLine("set remain time: 8, taskId: 7");
        engine.setUserDataInt("platform", -9);
        findLine("[INFO][SetUserData]key: platform, value: -9");

        expect(SEGMENT, fetchAdvert());
        expect(2, engine.getTotalOffset(1000));
        await(() -> text(engine.getCurrentPlayCDNURL()).equals(cdn + "/a.m3u8"));
        String playUrl = text(engine.buildPlayURLMP4(1000));
        engine.SetIsCharge(1000, true);
        engine.clearChargeVideoInfo();
        expect("404", fetch(playUrl));

        engine.setIsTV(true);
        engine.pushEvent(DownloadFacade.APP_BACKGROUND);
        expect(true, log.stream().anyMatch(line -> line.message.contains("TV Front To Back")));
    }

    static void failuresArriveWithTheirCodes() throws Exception {
        init();
        expect(-2, startDocument("not XML", 5));
        expectMessage("203 5 10007");
        expect(-1, startDocument("<r><s>f</s><em>85</em></r>", (1L << 32) + 6));
        expectMessage("203 6 10006");
        expect(85, engine.getErrorCode(6));
        expect(-1, startDocument("<r><s>f</s><em>0</em></r>", 7));
        expectMessage("203 7 30001");
        expect(-1, engine.StartPlayByUrl(8, 0, DownloadFacade.TASK_ADVERT, "v", "hd", 0, null));
        expectMessage("211 -1 null");
        expect(-1, engine.StartPlayByUrl(8, 0, DownloadFacade.TASK_VOD, "v.x", "hd", 0, cdn + "/a.m3u8"));
        expectMessage("203 -1 10006");

        expect(9, engine.StartPlayByUrl(9, 0, DownloadFacade.TASK_VOD, "v", "hd", 0, cdn + "/missing.m3u8"));
        expectMessage("204 9 " + cdn + "/missing.m3u8");
        expect("404", fetch(text(engine.buildPlayURLHLS(9))));
        expectMessage("200 9 11404");
        expect(11404, engine.getErrorCode(9));
    }

    static void textsCrossAsUtf8() throws Exception {
        init();
        String document = "<r><s>o</s><title>é视频😀</title><vl><vi><vid>v</vid><ul><ui><url>" + cdn
            + "</url><vt>1</vt><hls><pt>/a.m3u8?a=1</pt><hk>k</hk></hls></ui></ul></vi></vl></r>";
        expect(3, startDocument(document, 3));
        expectMessage("204 3 " + document);
        expect(document, text(engine.GetVinfoXML(3)));

        String prefix = "dmSetLiveLibraryPath path: ";
        String filler = "x".repeat(2047 - prefix.length() - 2);
        for (String[] sentAndLogged :
            new String[][] {{"é视😀", "é视😀"}, {"a\0b\uDC00", "a\uFFFDb\uFFFD"}, {filler + "😀", filler + "\uFFFD"}}) {
            engine.setLiveLibraryPath(sentAndLogged[0]);
            Line line = findLine(prefix + sentAndLogged[1]);
            expect(new Line("DownloadManager.cpp:" + line.line, line.line, 40, "TREVALIS", line.message), line);
        }

        // A task's name comes back in the log as the bytes that the document spelled out.
        startDocument(document.replace("<vid>v", "<vid>&#xD800;&#x1FFFFF;"), 4);
        expect(true, log.stream().anyMatch(line -> line.message.contains("vid: \uFFFD")));
    }

    /** Around the size of the first buffer that the binding offers, and far beyond it. */
    static void documentsComeBackWholeWhateverTheirSize() throws Exception {
        init();
        for (int size : new int[] {65535, 65536, 200_000}) {
            String head = "<r><s>o</s><vl><vi><vid>v" + size + "</vid><ul><ui><url>" + cdn
                + "</url><vt>1</vt><hls><pt>/a.m3u8?a=1</pt><hk>k</hk></hls></ui></ul></vi></vl><pad>";
            String tail = "</pad></r>";
            String document = head + "x".repeat(size - head.length() - tail.length()) + tail;
            expect(size, startDocument(document, size));
            expect(document, text(engine.GetVinfoXML(size)));
        }
    }

    static void callbacksMayThrowOrCallBack() throws Exception {
        AtomicInteger refusedInits = new AtomicInteger();
        onLine = line -> {
            engine.setCookie("");
            throw new Quiet();
        };
        DownloadFacade.setListener((code, first, second) -> {
            engine.deinit();
            refusedInits.addAndGet(-engine.initNative("", "", ""));
            throw new Quiet();
        });
        init();
        expect(SEGMENT, fetchAdvert());
        await(() -> refusedInits.get() == 2); // the task was created, and has been downloaded
        engine.deinit();
    }

    static void keepsNoObjectThatItIsDoneWith() throws Exception {
        Queue<WeakReference<Object>> passed = new ConcurrentLinkedQueue<>();
        DownloadFacade first = new DownloadFacade();
        expect(0, first.initNative(directory, directory, ""));
        passed.add(new WeakReference<>(first));
        first = null;

        onLine = line -> passed.add(new WeakReference<>(line.message));
        DownloadFacade.setListener((code, taskId, detail) -> {
            passed.add(new WeakReference<>(taskId));
            passed.add(new WeakReference<>(detail));
            messages.add(String.valueOf(code));
        });
        init();
        expect(SEGMENT, fetchAdvert());
        expectMessage("204");
        expectMessage("600");

        onLine = line -> {};
        await(() -> {
            System.gc();
            return passed.stream().allMatch(reference -> reference.refersTo(null));
        });
    }

    static void theExampleServesOrSaysWhyNot() throws Exception {
        Process serving = startExample(cdn + "/a.m3u8");
        try {
            String prefix = "Play this URL: ";
            String line = serving.inputReader().lines().filter(l -> l.startsWith(prefix)).findFirst().orElseThrow();
            expect(SEGMENT, fetch(URI.create(line.substring(prefix.length())).resolve("0.ts").toString()));
        } finally {
            serving.destroy();
            serving.waitFor();
        }

        for (String[] urlAndReason : new String[][] {{cdn + "/missing.m3u8", "the server answered HTTP 404"},
                 {"https://127.0.0.1/a.m3u8", "only http:// URLs are supported"}}) {
            Process failing = startExample(urlAndReason[0]);
            expect(List.of("Cannot play " + urlAndReason[0] + ": " + urlAndReason[1]),
                failing.errorReader().lines().filter(line -> !line.startsWith("TREVALIS:")).toList());
            expect(1, failing.waitFor());
        }
    }

    // ---- Helpers ----

    /** Without a stack trace, which the library would print for every line. */
    private static final class Quiet extends RuntimeException {
        private static final long serialVersionUID = 1;

        Quiet() {
            super("thrown by a callback", null, false, false);
        }
    }

    private static HttpServer startCdn() throws IOException {
        HttpServer server = HttpServer.create(new InetSocketAddress(InetAddress.getByName("127.0.0.1"), 0), 0);
        String playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nfirst.ts\n#EXT-X-ENDLIST\n";
        for (String[] pathAndBody : new String[][] {{"/a.m3u8", playlist}, {"/first.ts", SEGMENT}}) {
            server.createContext(pathAndBody[0], exchange -> {
                exchange.sendResponseHeaders(200, pathAndBody[1].length());
                exchange.getResponseBody().write(pathAndBody[1].getBytes(UTF_8));
                exchange.close();
            });
        }
        server.start();
        cdn = "http://127.0.0.1:" + server.getAddress().getPort();
        return server;
    }

    private static Process startExample(String url) throws IOException {
        return new ProcessBuilder(ProcessHandle.current().info().command().orElseThrow(), "-cp",
            System.getProperty("java.class.path"), "-Djava.library.path=" + System.getProperty("java.library.path"),
            "Play", url)
            .start();
    }

    private static void init() {
        expect(0, engine.initNative(directory, directory, "{}"));
    }

    private static int startDocument(String document, long playId) {
        return engine.startPlayTV(0, "v", "hd", false, document, playId, 0, 0, DownloadFacade.TASK_VOD);
    }

    private static String fetchAdvert() throws IOException {
        int taskId = engine.StartPlayByUrl(1000, 0, DownloadFacade.TASK_ADVERT, "clip", "hd", 0, cdn + "/a.m3u8");
        String playUrl = text(engine.buildPlayURLHLS(taskId));
        expect(true, fetch(playUrl).contains("\n0.ts"));
        return fetch(URI.create(playUrl).resolve("0.ts").toString());
    }

    /** All but the two that start and stop the engine, with zeros and nulls. */
    private static void callEveryNative() {
        List<Method> natives = Arrays.stream(DownloadFacade.class.getDeclaredMethods())
                                   .filter(method -> Modifier.isNative(method.getModifiers()))
                                   .filter(method -> !List.of("initNative", "deinit").contains(method.getName()))
                                   .toList();
        expect(39 - 2, natives.size());
        for (Method method : natives) {
            Object[] zeros = Arrays.stream(method.getParameterTypes())
                                 .map(type -> Array.get(Array.newInstance(type, 1), 0))
                                 .toArray();
            try {
                Object result = method.invoke(engine, zeros);
                expect(method.getReturnType() == void.class, result == null);
            } catch (ReflectiveOperationException e) {
                throw new AssertionError(method.getName(), e);
            }
        }
    }

    /** Threads that native code attached are daemons with a name that the VM made up. */
    private static boolean hasEngineThread() {
        return Thread.getAllStackTraces().keySet().stream().anyMatch(
            thread -> thread.isDaemon() && thread.getName().startsWith("Thread-"));
    }

    /** The body, or else the status. */
    private static String fetch(String url) throws IOException {
        HttpURLConnection connection = (HttpURLConnection) URI.create(url).toURL().openConnection();
        connection.setReadTimeout(PATIENCE_SECONDS * 1000);
        if (connection.getResponseCode() != HttpURLConnection.HTTP_OK) {
            return String.valueOf(connection.getResponseCode());
        }
        try (InputStream body = connection.getInputStream()) {
            return text(body.readAllBytes());
        }
    }

    private static Line findLine(String message) {
        return log.stream()
            .filter(line -> line.message.equals(message))
            .findFirst()
            .orElseThrow(() -> new AssertionError("not logged: " + message));
    }

    private static String text(byte[] bytes) {
        return new String(bytes, UTF_8);
    }

    private static void expectMessage(String expected) throws InterruptedException {
        expect(expected, messages.poll(PATIENCE_SECONDS, TimeUnit.SECONDS));
    }

    private static void expect(Object expected, Object actual) {
        if (!Objects.equals(expected, actual)) {
            throw new AssertionError("expected " + expected + ", got " + actual);
        }
    }

    private static void await(Callable<Boolean> condition) throws Exception {
        long limit = System.nanoTime() + TimeUnit.SECONDS.toNanos(PATIENCE_SECONDS);
        while (!condition.call()) {
            expect(true, System.nanoTime() < limit);
            Thread.sleep(10);
        }
    }
}
