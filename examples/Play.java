import static java.nio.charset.StandardCharsets.UTF_8;

import com.velmora.dravomix.DownloadFacade;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.Proxy;
import java.net.SocketTimeoutException;
import java.net.URI;
import java.nio.file.Files;
import java.util.UUID;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Plays an HLS URL through the engine: prints the URL to give to a player, and serves until the process is ended. With
 * -Dverbose=true the engine's log goes to standard error.
 */
public final class Play {
    private static final String USAGE = "usage: Play [--live] [--id VIDEO_ID] [--settings JSON] URL";
    private static final int PATIENCE_MS = 30_000;
    private static final boolean VERBOSE = Boolean.getBoolean("verbose");

    private static volatile String lastFailure = "the engine gave no reason";

    public static void main(String[] args) throws IOException, InterruptedException {
        boolean live = false;
        String settings = "";
        String videoId = null;
        String url = null;
        for (int i = 0; i < args.length; i++) {
            if (args[i].equals("--live")) {
                live = true;
            } else if (args[i].equals("--id") && i + 1 < args.length) {
                videoId = args[++i];
            } else if (args[i].equals("--settings") && i + 1 < args.length) {
                settings = args[++i];
            } else if (url == null && !args[i].startsWith("-")) {
                url = args[i];
            } else {
                exit(2, USAGE);
            }
        }
        if (url == null) {
            exit(2, USAGE);
        }
        // Viewers of one video find each other by its id. An application has one; without it the URL has to do.
        if (videoId == null) {
            videoId = UUID.nameUUIDFromBytes(url.getBytes(UTF_8)).toString();
        }

        try {
            URI playUrl = startTask(startEngine(settings), videoId, url, live);
            checkPlayable(playUrl, live);
            System.out.println("Play this URL: " + playUrl);
        } catch (SocketTimeoutException e) {
            exit(1, "Cannot play " + url + ": nothing to play has arrived in " + PATIENCE_MS / 1000 + " seconds");
        } catch (IOException e) {
            exit(1, "Cannot play " + url + ": " + e.getMessage());
        }
        Thread.sleep(Long.MAX_VALUE);
    }

    private static DownloadFacade startEngine(String settings) throws IOException {
        DownloadFacade engine = new DownloadFacade() {
            @Override
            public void printTag(String fileAndLine, int line, int level, String tag, String message) {
                if (VERBOSE) {
                    System.err.println(message);
                }
            }
        };
        DownloadFacade.setListener((code, taskId, detail) -> {
            if (code == DownloadFacade.TASK_FAILED) {
                lastFailure = describe((Integer) detail - DownloadFacade.TASK_ERROR_BASE);
            }
        });

        // An application passes its cache directory, where the engine keeps a few small files from run to run.
        File directory = Files.createTempDirectory("dravomix").toFile();
        Runtime.getRuntime().addShutdownHook(new Thread(() -> {
            engine.deinit();
            for (File file : directory.listFiles()) {
                file.delete();
            }
            directory.delete();
        }));
        if (engine.initNative(directory.getPath(), directory.getPath(), settings) != 0) {
            throw new IOException("the local server did not start");
        }
        return engine;
    }

    private static URI startTask(DownloadFacade engine, String videoId, String url, boolean live) throws IOException {
        int taskId = live ? engine.startLivePlay(videoId, "", url, 0, "")
                          : engine.StartPlayByUrl(0, 0, DownloadFacade.TASK_VOD, videoId, "any", 0, url);
        if (taskId < 1) {
            throw new IOException("the engine refused the URL");
        }
        return URI.create(new String(engine.buildPlayURLHLS(taskId), UTF_8));
    }

    /** Does what a player does first, so that a failure can be explained here. */
    private static void checkPlayable(URI playUrl, boolean live) throws IOException {
        String playlist;
        try (InputStream body = request(playUrl)) {
            playlist = new String(body.readAllBytes(), UTF_8);
        }
        if (playlist.contains("#EXT-X-MAP:")) {
            throw new IOException("only MPEG-TS segments are supported");
        }
        // A live stream gets over a missing segment.
        Matcher firstSegment = Pattern.compile("(?m)^[0-9]+\\.ts").matcher(playlist);
        if (!live && firstSegment.find()) {
            request(playUrl.resolve(firstSegment.group())).close();
        }
    }

    private static InputStream request(URI url) throws IOException {
        HttpURLConnection connection = (HttpURLConnection) url.toURL().openConnection(Proxy.NO_PROXY);
        connection.setReadTimeout(PATIENCE_MS);
        if (connection.getResponseCode() != HttpURLConnection.HTTP_OK) {
            throw new IOException(lastFailure);
        }
        return connection.getInputStream();
    }

    /** The error is an HTTP status or a code of the engine's. */
    private static String describe(int error) {
        if (error >= 100 && error < 600) {
            return "the server answered HTTP " + error;
        }
        return switch (error) {
            case 0x10501 -> "only http:// URLs are supported";
            case 0x10502 -> "the host name is unknown";
            case 0x10504, 0x10505, 0x10506 -> "no connection to the server";
            case 0x10509 -> "the server does not answer";
            case 0x10512, 0x10513 -> "the connection to the server broke";
            case 0x1051D -> "it is not a media playlist (of a master playlist, give one variant's URL)";
            default -> String.format("the download failed with error 0x%X", error);
        };
    }

    private static void exit(int status, String message) {
        System.err.println(message);
        System.exit(status);
    }
}
