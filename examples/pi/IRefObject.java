package pi;

/** The library finds the application's class loader through this type, so it has to exist and keep its name. */
public interface IRefObject {}
